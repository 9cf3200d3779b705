// The strike of an option leg as the combination request carries it: nine
// digits, the price in units of 0.0001 with leading zeros.
#include "account/hmledger/strike.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace velmora::hmledger {

namespace {

constexpr std::size_t kStrikeDigits = 9;
constexpr double kStrikeLimit = 100000.0;  // five digits before the implied point

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number: an optional sign, digits with an optional fractional
// part, an optional exponent. No "inf", "nan" or digit separators.
bool decimal_text(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < n && is_digit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == n;
}

// The strike as a double; nothing when a text does not read as a number.
// A value that is neither a text nor a number is a caller's error.
std::optional<double> strike_value(py::handle value, const char* name) {
  if (PyUnicode_Check(value.ptr())) {
    py::object stripped = value.attr("strip")();
    if (!PyUnicode_IS_ASCII(stripped.ptr())) return std::nullopt;
    if (!decimal_text(stripped.cast<std::string>())) return std::nullopt;
    const double number = PyFloat_AsDouble(py::float_(stripped).ptr());
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return number;
  }
  if (PyLong_Check(value.ptr())) {
    const double number = PyLong_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
      PyErr_Clear();
      return HUGE_VAL;  // beyond any double: refused as too large either way
    }
    return number;
  }
  if (PyFloat_Check(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
  throw py::type_error(std::string(name) + " must be a text or a number, not " +
                       py::type::handle_of(value).attr("__name__").cast<std::string>());
}

}  // namespace

std::optional<std::string> formatted_strike(py::handle value, const char* name) {
  std::optional<double> number = strike_value(value, name);
  // A strike the field cannot hold is refused, never sent garbled: a
  // negative one would put its sign inside the digits, a larger one would
  // shift every later field of the request.
  if (!number || !std::isfinite(*number) || *number < 0 || *number >= kStrikeLimit) return std::nullopt;
  const double strike = *number == 0 ? 0.0 : *number;  // -0.0 carries no sign
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, strike, std::chars_format::fixed, 4);
  if (error != std::errc()) return std::nullopt;
  std::string digits;
  for (const char* c = text; c != end; ++c) {
    if (*c != '.') digits += *c;
  }
  if (digits.size() > kStrikeDigits) return std::nullopt;  // rounded up to 100000.0000
  return std::string(kStrikeDigits - digits.size(), '0') + digits;
}

}  // namespace velmora::hmledger
