// Interned attribute names for string literals, made once per literal.
//
// pybind11's obj.attr("x") makes the text "x" and interns it anew at every
// call; on the paths that run per order or per report (dozens of attribute
// reads and writes each) that adds up to a good part of the work. Code on
// those paths writes obj.attr(name("x")) instead.
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <unordered_map>

namespace velmora::support {
namespace py = pybind11;

// The interned text of `literal` (a string literal or another text that lives
// as long as the process: it is remembered by its address). Needs the GIL.
//
// Called a hundred times and more per order, so the common case is a probe of
// a small open-addressed table by address (no division, no node to chase);
// texts beyond its share go to a map.
inline py::handle name(const char* literal) {
  struct Slot {
    const char* key;
    PyObject* value;
  };
  constexpr std::size_t kSlots = 1024, kMostUsed = kSlots / 2;
  static Slot slots[kSlots];  // zero-initialised, kept for the process
  static std::size_t used = 0;
  std::size_t at = (reinterpret_cast<std::uintptr_t>(literal) * 0x9E3779B97F4A7C15ull) >> 54;
  for (;; at = (at + 1) & (kSlots - 1)) {
    if (slots[at].key == literal) return slots[at].value;
    if (!slots[at].key) break;
  }
  static std::unordered_map<const char*, PyObject*> overflow;  // kept for the process
  if (auto found = overflow.find(literal); found != overflow.end()) return found->second;
  PyObject* interned = PyUnicode_InternFromString(literal);
  if (!interned) throw py::error_already_set();
  if (used < kMostUsed) {
    slots[at] = {literal, interned};
    ++used;
  } else {
    overflow.emplace(literal, interned);
  }
  return interned;
}

}  // namespace velmora::support
