#include "support/wire/msgtime.hpp"

#include <cstring>
#include <ctime>
#include <string>

#include "support/python/names.hpp"

namespace velmora::support {

namespace {

// Whether the module's `datetime` is the standard class: a plain module's
// attribute is read from its namespace, without the attribute machinery.
bool standard_clock(py::handle module) {
  static PyObject* standard = py::object(py::module_::import("datetime").attr("datetime")).release().ptr();
  if (PyModule_CheckExact(module.ptr())) {
    PyObject* held = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), name("datetime").ptr());  // borrowed
    if (held) return held == standard;
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return py::object(module.attr(name("datetime"))).ptr() == standard;
}

// A text object of its own for `text`; an ASCII one made without decoding.
py::str text_of(const std::string& text) {
  for (const char c : text) {
    if (c & 0x80) return py::str(text);
  }
  PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 0x7F);
  if (!made) throw py::error_already_set();
  std::memcpy(PyUnicode_1BYTE_DATA(made), text.data(), text.size());
  return py::reinterpret_steal<py::str>(made);
}

LocalTime local_time_of(const timespec& ts) {
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
          local.tm_sec, static_cast<int>(ts.tv_nsec / 1000)};
}

}  // namespace

LocalTime local_time(py::handle module) {
  if (!standard_clock(module)) {
    py::object clock = module.attr(name("datetime"));
    py::object now = clock.attr("now")();
    return {now.attr("year").cast<int>(),   now.attr("month").cast<int>(),
            now.attr("day").cast<int>(),    now.attr("hour").cast<int>(),
            now.attr("minute").cast<int>(), now.attr("second").cast<int>(),
            now.attr("microsecond").cast<int>()};
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return local_time_of(ts);
}

py::str local_time_text(py::handle module, const char* pattern) {
  if (!standard_clock(module)) return py::str(format_local_time(local_time(module), pattern));
  // The texts of the current second, one per pattern (records use three),
  // formatted once. Each call still gets a text object of its own: the order
  // logic tells a record's updates apart by the identity of its time stamp.
  // Touched under the GIL only.
  struct Made {
    const char* pattern;
    time_t second;
    std::string text;
  };
  static Made made[4];
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  Made* slot = nullptr;
  for (Made& entry : made) {
    if (entry.pattern == pattern || !entry.pattern) {
      slot = &entry;
      break;
    }
  }
  if (!slot) return py::str(format_local_time(local_time_of(ts), pattern));
  if (slot->pattern != pattern || slot->second != ts.tv_sec) {
    *slot = {pattern, ts.tv_sec, format_local_time(local_time_of(ts), pattern)};
  }
  return text_of(slot->text);
}

std::string format_local_time(const LocalTime& time, const char* pattern) {
  tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  char text[64];
  const std::size_t size = std::strftime(text, sizeof text, pattern, &fields);
  return std::string(text, size);
}

std::string format_message_time(int hour, int minute, int second, int microsecond) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%03d", hour, minute, second,
                microsecond / 1000);
  return std::string(digits, 9);
}

std::string message_time(py::handle module) {
  if (!standard_clock(module)) {
    const LocalTime now = local_time(module);
    return format_message_time(now.hour, now.minute, now.second, now.microsecond);
  }
  // Every frame header carries this: the local-time conversion is made once
  // per second (per thread), the milliseconds added to it.
  struct Second {
    time_t at = -1;
    std::string digits;  // "HHMMSS"
  };
  thread_local Second second;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != second.at) {
    const LocalTime now = local_time_of(ts);
    second = {ts.tv_sec, format_message_time(now.hour, now.minute, now.second, 0).substr(0, 6)};
  }
  const long millis = ts.tv_nsec / 1000000;
  std::string text = second.digits;
  text += static_cast<char>('0' + millis / 100);
  text += static_cast<char>('0' + millis / 10 % 10);
  text += static_cast<char>('0' + millis % 10);
  return text;
}

}  // namespace velmora::support
