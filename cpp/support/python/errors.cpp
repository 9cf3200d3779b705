/*
 * Moves failures between C++ exceptions, Python's error indicator and plain exception objects. A
 * C++ failure is first mapped onto the indicator; from there it either stays pending for the
 * interpreter or is taken off as an object that can be stored or passed to a callback. The text
 * helpers work on an error already caught and fall back to pybind11's summary when the exception's
 * own str() fails. The indicator belongs to the current thread, so all of this needs the GIL.
 */
#include "support/python/errors.hpp"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

namespace velmora::support {

namespace {

// Sets `type` with a native message; bytes that are not UTF-8 are escaped
// rather than turning the error into a decoding error.
void set_message(PyObject* type, const char* message) {
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "backslashreplace");
  // When decoding itself fails, for instance for lack of memory, that error is already set and
  // stands in place of the message.
  if (!text) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

}  // namespace

void set_python_error(std::exception_ptr failure) {
  try {
    // Rethrowing lets the catch clauses pick by type. The specific ones must precede
    // std::exception, which is a base of them all and would otherwise turn each into a
    // RuntimeError.
    std::rethrow_exception(failure);
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::system_error& error) {
    const int code = error.code().value();
    // Calling OSError with (errno, text) yields the matching subclass, e.g. ConnectionResetError
    // for ECONNRESET, so the type to raise is read from the instance below. If the call fails, its
    // own error stays set.
    PyObject* exception = PyObject_CallFunction(PyExc_OSError, "is", code, std::generic_category().message(code).c_str());
    if (exception) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
      Py_DECREF(exception);
    }
  } catch (const std::invalid_argument& error) {
    set_message(PyExc_ValueError, error.what());
  } catch (const std::out_of_range& error) {
    set_message(PyExc_IndexError, error.what());
  } catch (const std::overflow_error& error) {
    set_message(PyExc_OverflowError, error.what());
  } catch (const std::exception& error) {
    set_message(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown native error");
  }
}

void install_support_error_translation() {
  static bool installed = false;  // set at module import, under the GIL
  if (installed) return;
  installed = true;
  py::register_local_exception_translator([](std::exception_ptr pending) {
    if (pending) set_python_error(pending);
  });
}

py::object take_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  // PyErr_Fetch clears the indicator and hands over three owned references: the value's goes to
  // the caller, the other two are dropped here. Normalizing comes first because the value may
  // still be a bare message or null.
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) return py::none();
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback && value) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  if (!value) return py::none();
  return py::reinterpret_steal<py::object>(value);
}

py::object exception_object(std::exception_ptr failure) {
  set_python_error(failure);
  return take_exception();
}

bool is_ordinary(const py::error_already_set& error) { return error.matches(PyExc_Exception); }

bool is_ordinary(py::handle exception) {
  return PyObject_IsInstance(exception.ptr(), PyExc_Exception) == 1;
}

std::string exception_text(const py::error_already_set& error) {
  try {
    return py::str(error.value()).cast<std::string>();
  } catch (...) {
    return error.what();
  }
}

py::str error_text(const py::error_already_set& error) {
  try {
    return py::str(error.value());
  } catch (py::error_already_set&) {
    // The failed str() may succeed on the second try inside exception_text; if not, that returns
    // what().
    return py::str(exception_text(error));
  }
}

void raise_exception(py::handle exception) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

}  // namespace velmora::support
