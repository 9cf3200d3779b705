/*
 * Converts between raw bytes and Python strings, and cuts raw bytes into fields before they are
 * decoded. The split functions return views into the caller's bytes, which must outlive them.
 * Failures of the Python conversions leave as C++ exceptions carrying the Python error.
 */
#include "support/codecs.hpp"

namespace velmora::support {

py::str decode_utf8(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::str decode_big5(std::string_view bytes) {
  PyObject* text = PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "big5", "strict");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

// Empty parts are kept: "a||b" gives three fields, and empty input gives one empty field.
std::vector<std::string_view> split_utf8(std::string_view bytes, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = bytes.find(separator, start);
    if (at == std::string_view::npos) {
      fields.push_back(bytes.substr(start));
      return fields;
    }
    fields.push_back(bytes.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_big5(std::string_view bytes, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The second byte of a Big5 character can equal an ASCII separator: in A4 7C the 7C is also
    // '|'. Stepping over both bytes keeps such a character whole. A lead byte at the very end has
    // no partner and is passed as a single byte.
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < bytes.size()) {
      i += 2;  // lead byte of a two-byte character
    } else if (bytes[i] == separator) {
      fields.push_back(bytes.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  fields.push_back(bytes.substr(start));
  return fields;
}

std::string utf8_of(py::handle text, const char* operation) {
  if (!PyUnicode_Check(text.ptr())) {
    // What the str method would have raised on another type.
    throw py::attribute_error("'" + py::type::handle_of(text).attr("__name__").cast<std::string>() +
                              "' object has no attribute '" + operation + "'");
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!utf8) throw py::error_already_set();
  // The explicit size keeps NUL characters inside the text.
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::string ljust_utf8(py::handle text, std::size_t width) {
  std::string out = utf8_of(text, "ljust");
  // The width counts characters, not bytes: two Chinese characters padded to 5 get three spaces,
  // which makes 9 bytes.
  const auto chars = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

}  // namespace velmora::support
