// A script's exception, turned into the one text by which native code
// reports it where it must not be raised (a callback's error on a thread).
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace velmora::support {
namespace py = pybind11;

// str() of the exception currently carried by `error` (its message).
std::string exception_text(const py::error_already_set& error);

}  // namespace velmora::support
