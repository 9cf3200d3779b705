// Calls into script code from native code: a script's exception never
// escapes a thread, it is handed back as text for the caller to report.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace velmora::support {
namespace py = pybind11;

// str() of the exception currently carried by `error` (its message).
std::string exception_text(const py::error_already_set& error);

// Calls `callback(args...)` when it is not None. Returns true when it ran
// without raising; otherwise stores the exception's text in `failure`.
template <typename... Args>
bool invoke(py::handle callback, std::string& failure, Args&&... args) {
  if (!callback || callback.is_none()) return true;
  try {
    callback(std::forward<Args>(args)...);
    return true;
  } catch (py::error_already_set& error) {
    failure = exception_text(error);
    return false;
  }
}

}  // namespace velmora::support
