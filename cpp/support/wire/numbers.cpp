/*
 * Turns received text and Python values into doubles and 64-bit integers, and picks between doing
 * this natively and calling the parsers a Python class holds. The text parsers trim, drop one plus
 * sign and require from_chars to use up the whole text; the object parsers send a str through them
 * and treat None, floats and ints themselves. note_common_parsers fills the shared common_parsers
 * state and must run before call_common_parser; until then common_parse takes the native way.
 */
#include "support/wire/numbers.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velmora::support {

namespace {

// Cuts ASCII blanks only, so a fullwidth space stays and makes the text no number. The result is a
// view into the caller's text.
std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Drops one leading '+' (which from_chars refuses); a second sign after it
// ("+-5") makes the text no number.
bool drop_plus(std::string_view& text) {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  // A lone "+" passes with an empty view left; read_double refuses that itself, and parse_number's
  // from_chars fails on it.
  return text.empty() || (text.front() != '+' && text.front() != '-');
}

bool read_double(std::string_view text, double& out) {
  if (!drop_plus(text) || text.empty()) return false;
  // from_chars stops at the first character it cannot use, so "12a" gives 12 with end at the "a":
  // only the compare with the text's end refuses it. "inf" and "nan" do parse, hence isfinite.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// The refusal names the text, cut short: a field can be as long as a frame.
[[noreturn]] void refuse(std::string_view text, const char* what = "a number") {
  constexpr std::size_t shown = 40;
  std::string message = std::string("not ") + what + ": '";
  message.append(text.substr(0, shown));
  if (text.size() > shown) message += "...";
  message += "'";
  throw std::invalid_argument(message);
}

// The view points into the UTF-8 buffer cached in the str object and is good only while that
// object lives.
std::string_view utf8_view(py::handle value) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!utf8) throw py::error_already_set();
  return {utf8, static_cast<std::size_t>(size)};
}

}  // namespace

double parse_float(std::string_view text) {
  text = trim(text);
  if (text.empty()) return 0.0;
  double value = 0.0;
  if (!read_double(text, value)) refuse(text);
  return value;
}

bool reads_as_number(std::string_view text) {
  double value = 0.0;
  return read_double(trim(text), value);
}

long long parse_number(std::string_view text) {
  text = trim(text);
  if (text.empty()) return 0;
  // The integer reading comes first because a double holds every whole number only up to 2^53:
  // "9007199254740993" would lose its last digit. "3.0" and "1e3" fall through to read_double.
  std::string_view digits = text;
  if (!drop_plus(digits)) refuse(text);
  long long whole = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
  if (error == std::errc() && end == digits.data() + digits.size()) return whole;
  double value = 0.0;
  if (!read_double(text, value)) refuse(text);
  // "3.0" is three lots; "2.9" is no count at all: cutting it to 2 would
  // lose a lot and use up the fill that brought it.
  if (value != std::trunc(value)) refuse(text, "a whole number");
  // A whole number beyond 64 bits is no count or quantity any service sends.
  if (std::fabs(value) >= 9.2e18) throw std::overflow_error("number out of range: '" + std::string(text.substr(0, 40)) + "'");
  // The bound above keeps this cast defined, since a long long ends near 9.223e18.
  return static_cast<long long>(value);
}

py::object parse_float_object(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::float_(parse_float(utf8_view(value)));
  if (value.is_none()) return py::float_(0.0);
  if (PyFloat_Check(value.ptr())) {
    if (!std::isfinite(PyFloat_AS_DOUBLE(value.ptr())))
      throw std::invalid_argument("not a number: " + py::repr(value).cast<std::string>());
    return py::reinterpret_borrow<py::object>(value);
  }
  if (PyLong_Check(value.ptr())) {
    // float(int): an int beyond the float range raises OverflowError at once.
    const double d = PyLong_AsDouble(value.ptr());
    // -1.0 is also the proper result for the int -1, so only a pending Python error marks a
    // failure.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::float_(d);
  }
  throw py::type_error("parse_float expects a text, got " +
                       py::type::handle_of(value).attr("__name__").cast<std::string>());
}

py::object parse_number_object(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::int_(parse_number(utf8_view(value)));
  if (value.is_none()) return py::int_(0);
  // Must come before the int test: a bool is an int too and would pass through as True instead of
  // 1.
  if (PyBool_Check(value.ptr())) return py::int_(value.ptr() == Py_True ? 1 : 0);
  // An int passes at its full size; the 64-bit bound of parse_number holds for texts only.
  if (PyLong_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  if (PyFloat_Check(value.ptr())) {
    // int(float), exact at any size, for a whole value only; inf and nan are
    // no number, and a fraction no count.
    const double d = PyFloat_AS_DOUBLE(value.ptr());
    if (!std::isfinite(d)) throw std::invalid_argument("not a number: " + py::repr(value).cast<std::string>());
    if (d != std::trunc(d)) throw std::invalid_argument("not a whole number: " + py::repr(value).cast<std::string>());
    PyObject* whole = PyLong_FromDouble(d);
    if (!whole) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(whole);
  }
  throw py::type_error("parse_number expects a text, got " +
                       py::type::handle_of(value).attr("__name__").cast<std::string>());
}

namespace parser_state {

CommonParsers common_parsers;

// The lookups give the class a valid version again.
bool recheck_common_parsers() {
  CommonParsers& parsers = common_parsers;
  PyTypeObject* type = parsers.type;
  // Compares by identity, so a replacement that behaves the same still counts as a replacement.
  const bool native = _PyType_Lookup(type, parsers.float_key) == parsers.parse_float &&
                      _PyType_Lookup(type, parsers.number_key) == parsers.parse_number;
  if (native && PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) parsers.native_version = type->tp_version_tag;
  return native;
}

}  // namespace parser_state

void note_common_parsers(py::handle common_class) {
  parser_state::CommonParsers& parsers = parser_state::common_parsers;
  if (!PyType_Check(common_class.ptr())) throw std::logic_error("note_common_parsers: Common is no class");
  auto* type = reinterpret_cast<PyTypeObject*>(common_class.ptr());
  parsers.float_key = PyUnicode_InternFromString("parse_float");
  parsers.number_key = PyUnicode_InternFromString("parse_number");
  if (!parsers.float_key || !parsers.number_key) throw py::error_already_set();
  // Whatever the class holds now is taken as its own, so this must run before a script can replace
  // either function.
  parsers.parse_float = _PyType_Lookup(type, parsers.float_key);
  parsers.parse_number = _PyType_Lookup(type, parsers.number_key);
  if (!parsers.parse_float || !parsers.parse_number) throw std::logic_error("note_common_parsers: no parsers");
  // The lookups return borrowed references; owning them keeps a replaced function's address from
  // being reused and passing the identity compare.
  Py_INCREF(parsers.parse_float);
  Py_INCREF(parsers.parse_number);
  parsers.type = reinterpret_cast<PyTypeObject*>(Py_NewRef(type));
  // Zero matches no valid version tag, so the first check goes through recheck_common_parsers,
  // which stores the real one.
  parsers.native_version = 0;
}

// Uses parsers.type without a null test; common_parse gets here only when a class has been noted.
py::object call_common_parser(bool whole, py::handle value) {
  const parser_state::CommonParsers& parsers = parser_state::common_parsers;
  PyObject* result = PyObject_CallMethodOneArg(reinterpret_cast<PyObject*>(parsers.type),
                                               whole ? parsers.number_key : parsers.float_key, value.ptr());
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

py::object common_parse(bool whole, py::handle value) {
  if (!common_parsers_native()) return call_common_parser(whole, value);
  return whole ? parse_number_object(value) : parse_float_object(value);
}

}  // namespace velmora::support
