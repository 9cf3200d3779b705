/*
 * Turns Python values into the parts of a bar-history request and one bar of the reply into a
 * Python object. The helpers keep no state and do not call each other. Number conversions go
 * through Python's own protocols, and their errors reach the caller as the original Python
 * exceptions.
 */
#include "support/bars.hpp"

namespace velmora::support::bars {

std::string query_value(py::handle value) {
  const std::string text = py::str(value).cast<std::string>();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes must be unsigned: a negative char would give a negative index into kHex. "é" is the
  // bytes C3 A9 and becomes "%C3%A9"; a space becomes "%20".
  for (const unsigned char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool only_decimal_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

py::object epoch_seconds(py::handle instant) {
  py::object stamp = py::reinterpret_borrow<py::object>(instant).attr("astimezone")().attr("timestamp")();
  // int() of a float cuts toward zero.
  PyObject* whole = PyNumber_Long(stamp.ptr());
  if (!whole) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(whole);
}

py::object bar_record(py::handle bar_class, py::handle element) {
  py::object bar = py::reinterpret_borrow<py::object>(bar_class)();
  for (const char* key : {"productId", "productkind", "date", "time"}) bar.attr(key) = element[py::str(key)];
  for (const char* key : {"open", "high", "low", "close"}) {
    py::object value = element[py::str(key)];
    PyObject* number = PyNumber_Float(value.ptr());
    if (!number) throw py::error_already_set();
    bar.attr(key) = py::reinterpret_steal<py::object>(number);
  }
  py::object volume = element[py::str("volume")];
  // A float volume is cut, 12.9 to 12, while the text "12.9" raises ValueError.
  PyObject* whole = PyNumber_Long(volume.ptr());
  if (!whole) throw py::error_already_set();
  bar.attr("volume") = py::reinterpret_steal<py::object>(whole);
  return bar;
}

}  // namespace velmora::support::bars
