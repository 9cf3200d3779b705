// Numbers of received text fields. A field that holds no number (empty,
// blank, None, or not numeric) reads as zero: market data and reports leave
// fields blank when there is nothing to say.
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
