/*
 * Makes the message time stamp: message_time chooses the clock, and both of its branches end in
 * format_message_time.
 */
#include "support/msgtime.hpp"

#include <ctime>

namespace velmora::support {

std::string format_message_time(int hour, int minute, int second, int microsecond) {
  char digits[16];
  // The division cuts: 9:05:07 with 123999 microseconds gives "090507123".
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%03d", hour, minute, second,
                microsecond / 1000);
  return std::string(digits, 9);
}

std::string message_time(py::handle module) {
  // Looked up once; release() keeps the reference for the life of the process, so no destructor
  // touches it at exit.
  static PyObject* standard = py::object(py::module_::import("datetime").attr("datetime")).release().ptr();
  py::object clock = module.attr("datetime");
  if (clock.ptr() != standard) {
    py::object now = clock.attr("now")();
    return format_message_time(now.attr("hour").cast<int>(), now.attr("minute").cast<int>(),
                               now.attr("second").cast<int>(),
                               now.attr("microsecond").cast<int>());
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  // Nanoseconds become microseconds here, as the formatter expects.
  return format_message_time(local.tm_hour, local.tm_min, local.tm_sec,
                             static_cast<int>(ts.tv_nsec / 1000));
}

}  // namespace velmora::support
