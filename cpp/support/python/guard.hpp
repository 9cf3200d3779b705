// Calling a script's callback from native code, and the last net of a native
// thread body.
//
// One policy for every thread the package runs: an ordinary exception
// (Exception) from a callback goes to the owner's `on_error`; an exception
// outside Exception (SystemExit, KeyboardInterrupt) is never swallowed by a
// guard: it leaves to the thread's owner, who must end or recover its work
// whole (the link drops the connection and takes its error path). Whatever
// still reaches the end of a thread goes to sys.unraisablehook.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>

#include "support/python/errors.hpp"

namespace velmora::support {
namespace py = pybind11;

// How a guard hands an ordinary failure to `on_error`.
enum class Handing {
  exception,  // the exception object itself
  text,       // str() of it
};

// Calls `callback(*args)` when the callback is set (truthy). An ordinary
// exception it raises is passed to `on_error` when that is set, and dropped
// otherwise. Throws py::error_already_set when `on_error` raises, or when
// the callback raises outside Exception.
void guarded_call(py::handle callback, PyObject* const* args, std::size_t count, py::handle on_error,
                  Handing handing);

// One guarded operation of a public method, whose failure is answered, not
// raised: runs `body`; an ordinary failure (an Exception, or a C++ failure
// that maps to one) is handed to `on_failure`, which tells it (log, on_error,
// in the order its method documents) and gives the failure value. SystemExit
// and KeyboardInterrupt leave, as does whatever `on_failure` raises.
template <typename Body, typename OnFailure>
auto guarded_operation(Body&& body, OnFailure&& on_failure) -> decltype(body()) {
  try {
    return as_python_error(body);
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    return on_failure(error);
  }
}

// Writes the error being raised to sys.unraisablehook, naming `where`.
void write_unraisable(const char* where);
void write_unraisable(const char* where, py::handle exception);

// The last net of a native thread body (the GIL held): nothing that escapes
// `body` crosses the end of the thread unseen.
template <typename Body>
void thread_boundary(const char* where, Body&& body) {
  try {
    body();
  } catch (py::error_already_set& error) {
    error.restore();
    write_unraisable(where);
  } catch (...) {
    set_python_error(std::current_exception());
    write_unraisable(where);
  }
}

}  // namespace velmora::support
