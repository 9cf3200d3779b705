// Local wall-clock time as the modules stamp it: the nine-digit message time
// of every frame header and request envelope (local "%H%M%S%f" cut to nine
// characters, milliseconds cut, not rounded), and the date and time texts of
// the order records.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace velmora::support {
namespace py = pybind11;

struct LocalTime {
  int year, month, day, hour, minute, second, microsecond;
};

// Reads the clock through the module's `datetime` attribute: while it is the
// standard datetime class the time is read natively; a replacement (a test
// pinning the clock) is asked for `now()`.
LocalTime local_time(py::handle module);

// `pattern` as strftime reads it ("%Y-%m-%d %H:%M:%S"); no "%f".
std::string format_local_time(const LocalTime& time, const char* pattern);

// local_time(module) formatted by `pattern` (a string literal, no "%f"): a new
// text object at each call. While the module's clock is the standard one, a
// pattern is formatted once per second. Needs the GIL.
py::str local_time_text(py::handle module, const char* pattern);

std::string message_time(py::handle module);

// Formats the nine digits of a wall-clock instant.
std::string format_message_time(int hour, int minute, int second, int microsecond);

}  // namespace velmora::support
