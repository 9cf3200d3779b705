#pragma once
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace velmora::hmledger {
namespace py = pybind11;

// The nine-digit strike text of `value` (a text or a number): the price in
// units of 0.0001, correctly rounded, with leading zeros. Nothing when the
// value is no number, negative, not finite, or too large for nine digits.
// Raises TypeError (naming `name`) for a value that is neither text nor number.
std::optional<std::string> formatted_strike(py::handle value, const char* name);

}  // namespace velmora::hmledger
