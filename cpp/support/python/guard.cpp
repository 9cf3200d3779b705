/*
 * Runs script callbacks for native threads and reports what nobody handles. A failure is taken off
 * the error indicator before the error handler is called, so that handler starts with no error
 * pending, and its own failure goes to the caller.
 */
#include "support/python/guard.hpp"

#include "support/python/gil.hpp"
#include "support/python/kit.hpp"

namespace velmora::support {

void guarded_call(py::handle callback, PyObject* const* args, std::size_t count, py::handle on_error,
                  Handing handing) {
  if (!truthy(callback)) return;
  PyObject* result = call_python(callback.ptr(), args, count);
  if (result) {
    Py_DECREF(result);
    return;
  }
  // Throwing error_already_set takes the pending error along, so SystemExit reaches the caller
  // intact without on_error being told.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
  py::object failure = take_exception();
  if (!on_error || !truthy(on_error)) return;
  py::object argument = handing == Handing::text ? py::object(py::str(failure)) : failure;
  PyObject* arg = argument.ptr();
  result = call_python(on_error.ptr(), &arg, 1);
  if (!result) throw py::error_already_set();
  Py_DECREF(result);
}

void write_unraisable(const char* where) {
  py::object context = py::str(where);
  PyErr_WriteUnraisable(context.ptr());
}

void write_unraisable(const char* where, py::handle exception) {
  // PyErr_WriteUnraisable reports only the pending error, so the object is made pending first.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  write_unraisable(where);
}

}  // namespace velmora::support
