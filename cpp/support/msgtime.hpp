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

std::string message_time(py::handle module);

// Formats the nine digits of a wall-clock instant.
std::string format_message_time(int hour, int minute, int second, int microsecond);

}  // namespace velmora::support
