#include "support/logs/repr_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/logs/repr_snapshot.hpp"

namespace velmora::support {

namespace {

// Deeper nesting (a value that holds itself among them) takes the general
// road, whose reprs write the recursion guards' "...".
constexpr int kDeepestShown = 8;

// Appends the UTF-8 of a repr made by the C API (`shown` is stolen).
bool append_made(TextBuffer& out, PyObject* shown) {
  if (!shown) {
    PyErr_Clear();
    return false;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(shown, &size);
  if (text) out.put(text, static_cast<std::size_t>(size));
  Py_DECREF(shown);
  if (!text) PyErr_Clear();
  return text != nullptr;
}

bool append_str(TextBuffer& out, PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
    append_str_repr(out, utf8, static_cast<std::size_t>(size));
    return true;
  }
  // A lone surrogate has no UTF-8: Python's own repr (whose escapes leave none).
  PyErr_Clear();
  return append_made(out, PyObject_Repr(text));
}

bool append_bytes(TextBuffer& out, PyObject* value) {
  append_bytes_repr(out, PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
  return true;
}

bool append_int(TextBuffer& out, PyObject* value) {
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow || (number == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return append_made(out, PyObject_Repr(value));
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.put(digits, static_cast<std::size_t>(end - digits));
  return true;
}

bool append_float(TextBuffer& out, PyObject* value) {
  const double number = PyFloat_AS_DOUBLE(value);
  // A whole number below 2**53 is its digits and ".0" (the shortest text
  // that reads back the same has no exponent before 1e16).
  if (number == std::trunc(number) && std::fabs(number) < 9007199254740992.0 && !(number == 0 && std::signbit(number))) {
    char digits[24];
    // Room kept for ".0" after the digits.
    auto end = std::to_chars(digits, digits + sizeof digits - 2, static_cast<long long>(number)).ptr;
    *end++ = '.';
    *end++ = '0';
    out.put(digits, static_cast<std::size_t>(end - digits));
    return true;
  }
  // Others as float's repr writes them: the shortest text that reads back
  // the same. An order's prices repeat, so the last few texts are kept, by
  // the number's bits (touched under the GIL only).
  struct Shown {
    std::uint64_t bits;
    unsigned char size;
    char text[31];
  };
  static Shown shown[8] = {};
  static unsigned next = 0;
  std::uint64_t bits;
  std::memcpy(&bits, &number, sizeof bits);
  for (const Shown& entry : shown) {
    if (entry.size && entry.bits == bits) {
      out.put(entry.text, entry.size);
      return true;
    }
  }
  char* text = PyOS_double_to_string(number, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  const std::size_t size = std::strlen(text);
  out.put(text, size);
  if (size < sizeof shown[0].text) {
    Shown& entry = shown[next++ % 8];
    entry.bits = bits;
    entry.size = static_cast<unsigned char>(size);
    std::memcpy(entry.text, text, size);
  }
  PyMem_Free(text);
  return true;
}

bool append_value(TextBuffer& out, PyObject* value, int depth);

bool append_items(TextBuffer& out, PyObject* sequence, int depth) {
  const bool list = PyList_CheckExact(sequence);
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
  out.put(list ? '[' : '(');
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (i) out.put(", ", 2);
    // Covered values run no code, so a list cannot change while shown.
    if (!append_value(out, PySequence_Fast_GET_ITEM(sequence, i), depth + 1)) return false;
  }
  if (!list && size == 1) out.put(',');
  out.put(list ? ']' : ')');
  return true;
}

// The text of `self.__class__.__qualname__ + f"(name={self.name!r}, ...)"`.
bool append_record(TextBuffer& out, PyObject* record, int depth) {
  PyTypeObject* type = Py_TYPE(record);
  // A metaclass or a class attribute named __class__ could change what the
  // class's name reads as; such records take the general road.
  if (Py_TYPE(type) != &PyType_Type || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return false;
  static PyObject* class_name = PyUnicode_InternFromString("__class__");
  static PyObject* object_class = _PyType_Lookup(&PyBaseObject_Type, class_name);
  if (!object_class || _PyType_Lookup(type, class_name) != object_class) return false;
  const std::vector<ReprField>* fields = record_repr_fields(type);
  if (!fields) return false;
  Py_ssize_t size = 0;
  const char* qualname = PyUnicode_AsUTF8AndSize(reinterpret_cast<PyHeapTypeObject*>(type)->ht_qualname, &size);
  if (!qualname) {
    PyErr_Clear();
    return false;
  }
  out.put(qualname, static_cast<std::size_t>(size));
  out.put('(');
  bool first = true;
  for (const ReprField& field : *fields) {
    if (!first) out.put(", ", 2);
    first = false;
    if (field.label.empty()) return false;  // a name with no UTF-8 form
    out.put(field.label);
    PyObject* held = PyObject_GenericGetAttr(record, field.name);
    if (!held) {
      PyErr_Clear();
      return false;
    }
    const bool shown = append_value(out, held, depth + 1);
    Py_DECREF(held);
    if (!shown) return false;
  }
  out.put(')');
  return true;
}

bool append_value(TextBuffer& out, PyObject* value, int depth) {
  if (PyUnicode_CheckExact(value)) return append_str(out, value);
  if (PyLong_CheckExact(value)) return append_int(out, value);
  if (PyFloat_CheckExact(value)) return append_float(out, value);
  if (value == Py_None) {
    out.put("None", 4);
    return true;
  }
  if (PyBool_Check(value)) {
    if (value == Py_True) {
      out.put("True", 4);
    } else {
      out.put("False", 5);
    }
    return true;
  }
  if (PyBytes_CheckExact(value)) return append_bytes(out, value);
  if (depth >= kDeepestShown) return false;
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) return append_items(out, value, depth);
  return append_record(out, value, depth);
}

const char kHex[] = "0123456789abcdef";

// The quote a repr takes: ' unless the text holds ' and no ".
char quote_for(const char* data, std::size_t size) {
  const bool single = std::memchr(data, '\'', size) != nullptr;
  return single && std::memchr(data, '"', size) == nullptr ? '"' : '\'';
}

// The ASCII characters that bytes' and str's reprs show as they are, by the
// quote taken: printable, neither a backslash nor that quote.
const std::array<bool, 256>& shown_as_is(char quote) {
  static const auto make = [](char taken) {
    std::array<bool, 256> table{};
    for (int byte = 0x20; byte < 0x7F; ++byte) table[byte] = byte != '\\' && byte != taken;
    return table;
  };
  static const auto single = make('\''), dual = make('"');
  return quote == '"' ? dual : single;
}

// An ASCII character's escape in either repr (not one shown as it is).
void append_ascii_escape(TextBuffer& out, unsigned char c) {
  if (c == '\'' || c == '"' || c == '\\') {
    const char escaped[2] = {'\\', static_cast<char>(c)};
    out.put(escaped, 2);
  } else if (c == '\t') {
    out.put("\\t", 2);
  } else if (c == '\n') {
    out.put("\\n", 2);
  } else if (c == '\r') {
    out.put("\\r", 2);
  } else {
    const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    out.put(escaped, 4);
  }
}

// `text` between the quote it takes: runs shown as they are copied whole,
// any other character written by `escape(at)`, which returns how many bytes
// it took.
template <typename Escape>
void append_quoted(TextBuffer& out, const char* text, std::size_t size, Escape escape) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  const char quote = quote_for(text, size);
  const std::array<bool, 256>& plain = shown_as_is(quote);
  out.put(quote);
  for (std::size_t i = 0; i < size;) {
    std::size_t run = i;
    while (run < size && plain[data[run]]) ++run;
    out.put(text + i, run - i);
    if (run == size) break;
    i = run + escape(run);
  }
  out.put(quote);
}

}  // namespace

// bytes' repr: b'...' (b"..." when it holds ' and no "), with \\, the quote,
// \t, \n, \r escaped and any other byte outside printable ASCII as \xhh.
void append_bytes_repr(TextBuffer& out, const char* text, std::size_t size) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  out.reserve_more(size + 3);
  out.put('b');
  append_quoted(out, text, size, [&](std::size_t at) -> std::size_t {
    append_ascii_escape(out, data[at]);
    return 1;
  });
}

// str's repr: as bytes' for ASCII; a character beyond ASCII is shown as it
// is when printable, else as \xhh, \uhhhh or \Uhhhhhhhh by its size.
void append_str_repr(TextBuffer& out, const char* text, std::size_t size) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  out.reserve_more(size + 2);
  append_quoted(out, text, size, [&](std::size_t at) -> std::size_t {
    const unsigned char lead = data[at];
    if (lead < 0x80) {
      append_ascii_escape(out, lead);
      return 1;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    Py_UCS4 code = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (std::size_t k = 1; k < length && at + k < size; ++k) code = (code << 6) | (data[at + k] & 0x3F);
    if (Py_UNICODE_ISPRINTABLE(code)) {
      out.put(text + at, std::min(length, size - at));
    } else {
      char escaped[10] = {'\\'};
      const int digits = code <= 0xFF ? 2 : code <= 0xFFFF ? 4 : 8;
      escaped[1] = digits == 2 ? 'x' : digits == 4 ? 'u' : 'U';
      for (int d = 0; d < digits; ++d) escaped[2 + d] = kHex[(code >> (4 * (digits - 1 - d))) & 0xF];
      out.put(escaped, static_cast<std::size_t>(2 + digits));
    }
    return length;
  });
}

bool append_repr(TextBuffer& out, PyObject* value) {
  const std::size_t before = out.size();
  if (append_value(out, value, 0)) return true;
  out.cut(before);
  return false;
}

bool append_number(TextBuffer& out, PyObject* value) {
  if (PyLong_CheckExact(value)) return append_int(out, value);
  if (PyFloat_CheckExact(value)) return append_float(out, value);
  return false;
}

}  // namespace velmora::support
