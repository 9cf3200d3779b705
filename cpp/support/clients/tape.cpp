/*
 * Cuts incoming frames into fields, checks their text and hands the resulting records to Python
 * callbacks or answer queues. run_message_handler() is the entry from the interpreter: it checks
 * the call, runs a handler and turns C++ exceptions into Python errors. The views made by
 * read_frame(), split() and after_characters() point into the caller's bytes, so the message must
 * outlive them. A query's reply is kept in a client attribute through hold() until finish_reply()
 * or finish_held_reply() moves it to its queue and clears the attribute.
 */
#include "support/clients/tape.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "support/clients/client.hpp"
#include "support/wire/frame.hpp"
#include "support/python/gil.hpp"

namespace velmora::support::tape {

Frame read_frame(py::handle message) {
  if (!PyBytes_Check(message.ptr())) throw py::type_error("a frame must be bytes");
  const char* bytes = PyBytes_AS_STRING(message.ptr());
  const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(message.ptr()));
  // Must come before the subtraction below, which is unsigned and would wrap to a huge length. A
  // frame of exactly the header's length gives an empty body.
  if (size < kHeaderLength) throw py::value_error("frame shorter than its header");
  return {static_cast<unsigned char>(bytes[0]), std::string_view(bytes + kHeaderLength, size - kHeaderLength)};
}

// n separators give n + 1 fields: with '|', "a||b" gives "a", "", "b", and an empty text gives one
// empty field. Reusing `out` between calls saves allocations.
void split(std::string_view text, char separator, std::vector<std::string_view>& out) {
  out.clear();
  // Fields are short: a plain scan beats a library search call per field.
  const char* data = text.data();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (data[i] == separator) {
      out.emplace_back(data + start, i - start);
      start = i + 1;
    }
  }
  out.emplace_back(data + start, text.size() - start);
}

namespace {

// Checks UTF-8 as CPython's strict decoder does (no surrogates, no overlong
// forms, nothing past U+10FFFF).
bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Market data is mostly ASCII: eight bytes at a time while no high bit is set.
  while (i + 8 <= n) {
    std::uint64_t word;
    // Copied because `s + i` need not be aligned for an eight-byte read.
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    // These bounds hold for the second byte only. Raising `low` after 0xE0 and 0xF0 rejects
    // overlong forms; lowering `high` rejects surrogates after 0xED and values past U+10FFFF after
    // 0xF4.
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // With n = 5, a three-byte sequence at i = 3 would need index 5 and is refused; at i = 2 it
    // ends at index 4 and fits.
    if (i + extra >= n) return false;  // a sequence cut short
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k <= extra; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

void require_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return;
  // The interpreter's own decoder raises the exact error.
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (!text) throw py::error_already_set();
  Py_DECREF(text);
}

void FrameFailures::send(py::handle text) {
  // A reporter of its own replaces both steps below, so nothing is logged here in that case.
  if (report_) {
    report_(self_, text);
    return;
  }
  client::report(self_, text);
  client::log(self_, text);
}

void FrameFailures::add(const py::error_already_set& error) {
  // Counted first: a report that raises leaves this failure counted.
  if (++failures_ > kReportedPerFrame) return;
  send(py::str(prefix_) + error_text(error));
}

void FrameFailures::report_unreported() {
  // Needs more failures than the limit. Were the limit 3, five failures would give 2 here, the two
  // that add() counted without sending.
  const int unreported = failures_ - kReportedPerFrame;
  failures_ = kReportedPerFrame;  // reported once, even if finish() runs again
  send(py::str(std::string(prefix_) + std::to_string(unreported) + " more failures in this frame"));
}

void deliver(py::handle callback, py::handle record) {
  PyObject* arg = record.ptr();
  PyObject* result = call_python(callback.ptr(), &arg, 1);
  if (!result) throw py::error_already_set();
  Py_DECREF(result);
}

void hold(py::handle self, PyObject* slot, py::handle record) {
  if (PyObject_SetAttr(self.ptr(), slot, record.ptr()) != 0) throw py::error_already_set();
}

void finish_reply(py::handle self, PyObject* slot, PyObject* queue) {
  // A None in the attribute is queued as well, so the waiting query gets an answer without data
  // instead of running into its time-out.
  py::object held = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), slot));
  if (!held) throw py::error_already_set();
  py::object answers = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), queue));
  if (!answers) throw py::error_already_set();
  client::put_answer(answers, held);
  hold(self, slot, py::none());
}

void finish_held_reply(py::handle self, PyObject* slot, PyObject* queue) {
  py::object held = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), slot));
  if (!held) throw py::error_already_set();
  // Unlike finish_reply(), nothing is queued when no reply is held.
  if (held.is_none()) return;
  py::object answers = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), queue));
  if (!answers) throw py::error_already_set();
  client::put_answer(answers, held);
  hold(self, slot, py::none());
}

// Counts characters, not bytes: skipping 2 of "aéb" passes three bytes and leaves "b". A text with
// fewer characters gives an empty view.
std::string_view after_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    ++at;  // the lead byte, then its continuation bytes
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(at);
}

bool answers(py::handle answer, PyObject* key, py::handle wanted) {
  // A reply without data names no key to compare, so it is accepted for whatever was asked.
  if (answer.is_none()) return true;
  py::object value = py::reinterpret_steal<py::object>(PyObject_GetAttr(answer.ptr(), key));
  if (!value) {
    PyErr_Clear();
    return false;
  }
  const int same = PyObject_RichCompareBool(value.ptr(), wanted.ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

PyObject* run_message_handler(MessageHandler handler, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  PyObject* self = nargs >= 1 ? args[0] : nullptr;
  PyObject* message = nargs >= 2 ? args[1] : nullptr;
  const Py_ssize_t named = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  // Keyword values follow the positional ones in `args`: for
  // client._wirelink_on_message(message=m), nargs is 1 and m is args[1].
  if (named == 1 && nargs == 1 &&
      PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "message") == 0) {
    message = args[1];
  }
  if (nargs + named != 2 || !self || !message) {
    PyErr_SetString(PyExc_TypeError, "_wirelink_on_message() takes exactly one argument (message)");
    return nullptr;
  }
  try {
    handler(self, message);
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  } catch (...) {
    // No C++ exception may cross into the interpreter's C code, so whatever else was thrown
    // becomes a Python error too.
    set_python_error(std::current_exception());
    return nullptr;
  }
  Py_RETURN_NONE;
}

void bind_method(py::object cls, PyMethodDef* definition) {
  // The function object keeps the pointer to `definition`, which must therefore live as long as
  // the class, normally as a static.
  py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(definition, nullptr, nullptr));
  if (!function) throw py::error_already_set();
  // A builtin function does not bind to an instance by itself; the instance
  // method wrapper makes `client.<name>` a bound method.
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  cls.attr(definition->ml_name) = method;
}

// Returns a reference the caller owns. Interned names let attribute lookups match by identity.
PyObject* name(const char* text) {
  PyObject* interned = PyUnicode_InternFromString(text);
  if (!interned) throw py::error_already_set();
  return interned;
}

}  // namespace velmora::support::tape
