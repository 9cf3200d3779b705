// Numbers of received text fields. A blank field (empty, white space, None)
// reads as zero: market data and reports leave fields blank when there is
// nothing to say. Anything else that is not a finite number ("abc", "nan",
// "1e400", fullwidth digits) is refused with ValueError ("not a number: ..."),
// and a whole number beyond 64 bits with OverflowError: a record must never
// carry a made-up zero. A whole number is read only from a whole value: "3.0"
// reads 3, "2.9" is refused ("not a whole number: ...") rather than cut.
#pragma once
#include <pybind11/pybind11.h>

#include <string_view>

namespace velmora::support {
namespace py = pybind11;

double parse_float(std::string_view text);
long long parse_number(std::string_view text);
// Whether the text, blanks around it allowed, reads whole as a finite number
// (what parse_float reads as something other than a blank).
bool reads_as_number(std::string_view text);

// The same for a Python value: a str, None, or a number passed through.
py::object parse_float_object(py::handle value);
py::object parse_number_object(py::handle value);

}  // namespace velmora::support
