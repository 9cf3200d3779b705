// The one road from a failure to a Python error.
//
// Every module installs the same translator, and every place where native
// code catches a failure itself (a thread body, a callback guard, a C
// library callback) turns it into a Python error through the same map:
//   py::error_already_set   the Python error it carries
//   pybind11's own errors    their Python types (TypeError, ValueError, ...)
//   std::bad_alloc           MemoryError
//   std::system_error        OSError of its errno (ConnectionResetError, ...)
//   std::invalid_argument    ValueError
//   std::out_of_range        IndexError
//   std::overflow_error      OverflowError
//   any other std::exception RuntimeError with its text
#pragma once
#include <pybind11/pybind11.h>

#include <exception>
#include <string>

namespace velmora::support {
namespace py = pybind11;

// Sets the Python error that `failure` stands for (the GIL is held).
void set_python_error(std::exception_ptr failure);

// Registers the translator for the functions the support library defines
// itself (once; install_error_translation does it).
void install_support_error_translation();

// Registers the translator on `module` (each extension module once, at import).
// pybind11 keeps these translators per shared object, so this is inline: it
// must register from the module's own object.
inline void install_error_translation(py::module_ module) {
  py::register_local_exception_translator([](std::exception_ptr pending) {
    if (pending) set_python_error(pending);
  });
  install_support_error_translation();
}

// Runs `body`; any C++ failure leaves as py::error_already_set, so one
// `catch (py::error_already_set&)` sees every failure.
template <typename Body>
auto as_python_error(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (py::error_already_set&) {
    throw;
  } catch (...) {
    set_python_error(std::current_exception());
    throw py::error_already_set();
  }
}

// Takes the error being raised as an exception object, traceback attached;
// None when no error is set.
py::object take_exception();

// The exception object that `failure` stands for, without leaving an error set.
py::object exception_object(std::exception_ptr failure);

// Whether a caught error is ordinary (an Exception), as opposed to
// SystemExit, KeyboardInterrupt or GeneratorExit.
bool is_ordinary(const py::error_already_set& error);
bool is_ordinary(py::handle exception);

// str() of the caught error's exception, as `except Exception as e: str(e)`
// gives it; when even str() fails, the error's own summary.
py::str error_text(const py::error_already_set& error);
std::string exception_text(const py::error_already_set& error);

// Raises the Python exception object `exception` (its own type).
[[noreturn]] void raise_exception(py::handle exception);

}  // namespace velmora::support
