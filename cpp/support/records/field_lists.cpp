#include "support/records/field_lists.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "support/wire/codecs.hpp"
#include "support/wire/numbers.hpp"

namespace velmora::support {

namespace {

bool is_ascii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The blanks that int() and float() strip; other Unicode blanks take the
// interpreter's own road.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The common shape of an int() text: a sign and up to 18 ASCII digits.
// Anything else (underscores, other digits, a longer number) is left to int().
bool plain_int(std::string_view text, long long& out) {
  text = strip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 18) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = negative ? -value : value;
  return true;
}

// A price as the services send it: an optional minus, at most 15 digits in
// all with at most one point among them. The digits as a whole number and
// the power of ten are both exact doubles, so their one quotient is the
// correctly rounded value that float() reads.
bool short_decimal(std::string_view text, double& out) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  long long digits = 0;
  int count = 0, decimals = 0;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++count > 15) return false;
      digits = digits * 10 + (c - '0');
      if (point) ++decimals;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  const double value = static_cast<double>(digits) / kPowers[decimals];
  out = negative ? -value : value;
  return true;
}

// The common shape of a float() text: sign, digits, point, exponent, read
// with the same correct rounding as float(); always finite. Anything else
// (inf, nan, underscores, out of range) is left to float(), and refused
// unless finite.
bool plain_float(std::string_view text, double& out) {
  text = strip_blanks(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  if (text.empty()) return false;
  if (short_decimal(text, out)) return true;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      return false;
    }
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

std::string_view ascii_of(PyObject* text) {
  return {static_cast<const char*>(PyUnicode_DATA(text)),
          static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
}

// A float() result that is no finite number ("nan", "inf", "1e999") is
// refused as a malformed number is: a price must never be made up.
py::object finite(py::object number, PyObject* read) {
  if (std::isfinite(PyFloat_AS_DOUBLE(number.ptr()))) return number;
  constexpr Py_ssize_t shown = 40;  // a field can be as long as a frame
  std::string text;
  if (PyUnicode_Check(read)) {
    py::str whole = py::reinterpret_borrow<py::str>(read);
    text = "'" + py::str(whole[py::slice(0, shown, 1)]).cast<std::string>() +
           (PyUnicode_GET_LENGTH(read) > shown ? "...'" : "'");
  } else {
    text = py::repr(read).cast<std::string>();
  }
  throw py::value_error("not a number: " + text);
}

// int(item) and float(item) of one list item.
py::object int_of(PyObject* item) {
  if (PyUnicode_CheckExact(item) && PyUnicode_IS_ASCII(item)) {
    long long value = 0;
    if (plain_int(ascii_of(item), value)) return owned(PyLong_FromLongLong(value));
  }
  return owned(PyNumber_Long(item));
}

py::object float_of(PyObject* item) {
  if (PyUnicode_CheckExact(item) && PyUnicode_IS_ASCII(item)) {
    double value = 0.0;
    if (plain_float(ascii_of(item), value)) return owned(PyFloat_FromDouble(value));
  }
  return finite(owned(PyNumber_Float(item)), item);
}

// item.strip(), whatever the item is (a list item that has no strip fails
// as the method call would).
py::object stripped(py::handle item) {
  static PyObject* strip = interned_name("strip");
  return owned(PyObject_CallMethodNoArgs(item.ptr(), strip));
}

}  // namespace

py::object owned(PyObject* object) {
  if (!object) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

PyObject* interned_name(const std::string& name) {
  PyObject* key = PyUnicode_InternFromString(name.c_str());
  if (!key) throw py::error_already_set();
  return key;  // kept for the life of the process
}

void list_index_out_of_range() { throw py::index_error("list index out of range"); }

std::size_t ListSource::size() const { return static_cast<std::size_t>(PyList_GET_SIZE(list_)); }

py::object ListSource::read(std::size_t position, Conversion conversion) const {
  if (position >= size()) list_index_out_of_range();
  // A strong reference: int() and float() may run code that changes the list.
  auto item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list_, position));
  switch (conversion) {
    case Conversion::stripped_text: return stripped(item);
    case Conversion::common_float: return common_parse(false, item);
    case Conversion::common_number: return common_parse(true, item);
    case Conversion::float_literal: return float_of(item.ptr());
    case Conversion::int_literal: return int_of(item.ptr());
    default: return item;
  }
}

ViewSource::ViewSource(std::span<const std::string_view> fields, FieldText text)
    : fields_(fields), text_(text), native_parsers_(common_parsers_native()) {}

py::object ViewSource::read(std::size_t position, Conversion conversion) const {
  if (position >= size()) list_index_out_of_range();
  const std::string_view field = fields_[position];
  switch (conversion) {
    case Conversion::stripped_text: return stripped(decoded(field));
    case Conversion::common_float:
      if (!native_parsers_) return call_common_parser(false, decoded(field));
      return owned(PyFloat_FromDouble(parse_float(field)));
    case Conversion::common_number:
      if (!native_parsers_) return call_common_parser(true, decoded(field));
      return owned(PyLong_FromLongLong(parse_number(field)));
    case Conversion::float_literal: {
      double value = 0.0;
      if (plain_float(field, value)) return owned(PyFloat_FromDouble(value));
      py::object text = decoded(field);
      return finite(owned(PyFloat_FromString(text.ptr())), text.ptr());
    }
    case Conversion::int_literal: {
      long long value = 0;
      if (plain_int(field, value)) return owned(PyLong_FromLongLong(value));
      return owned(PyLong_FromUnicodeObject(decoded(field).ptr(), 10));
    }
    default: return decoded(field);
  }
}

py::object ViewSource::decoded(std::string_view field) const {
  const bool ascii = is_ascii(field);
  // ASCII reads the same in both encodings, byte for character: copied
  // straight in (the codec keeps its shared one-character texts).
  if (ascii && field.size() > 1) {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(field.size()), 0x7F);
    if (!text) throw py::error_already_set();
    std::memcpy(PyUnicode_DATA(text), field.data(), field.size());
    return py::reinterpret_steal<py::object>(text);
  }
  // Only the rest needs the Big5 codec.
  if (text_ == FieldText::big5 && !ascii) return decode_big5(field);
  return decode_utf8(field);
}

void store_field(PyObject* record, PyObject* key, PyObject* value) {
  // The records' classes keep the generic attribute store; calling it
  // directly skips the dispatch and the name interning of PyObject_SetAttr.
  const int stored = Py_TYPE(record)->tp_setattro == PyObject_GenericSetAttr
                         ? PyObject_GenericSetAttr(record, key, value)
                         : PyObject_SetAttr(record, key, value);
  if (stored != 0) throw py::error_already_set();
}

void require_fields(const RecordType& type, const std::vector<ListedField>& fields, const char* name) {
  bool same = type.size() == fields.size();
  for (std::size_t i = 0; same && i < type.size(); ++i) {
    same = type.name(i).ptr() == fields[i].key || type.name(i).cast<std::string>() == fields[i].name;
  }
  if (!same) throw py::type_error(std::string("not the record class ") + name);
}

}  // namespace velmora::support
