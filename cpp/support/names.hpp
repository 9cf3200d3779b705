// Interned attribute names for string literals, made once per literal.
//
// pybind11's obj.attr("x") makes the text "x" and interns it anew at every
// call; on the paths that run per order or per report (dozens of attribute
// reads and writes each) that adds up to a good part of the work. Code on
// those paths writes obj.attr(name("x")) instead.
#pragma once
#include <pybind11/pybind11.h>

#include <unordered_map>

namespace velmora::support {
namespace py = pybind11;

// The interned text of `literal` (a string literal or another text that lives
// as long as the process: it is remembered by its address). Needs the GIL.
inline py::handle name(const char* literal) {
  static std::unordered_map<const char*, PyObject*> names;  // kept for the process
  auto [slot, fresh] = names.try_emplace(literal, nullptr);
  if (fresh) {
    slot->second = PyUnicode_InternFromString(literal);
    if (!slot->second) {
      names.erase(slot);
      throw py::error_already_set();
    }
  }
  return slot->second;
}

}  // namespace velmora::support
