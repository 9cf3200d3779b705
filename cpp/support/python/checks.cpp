/*
 * Checks values passed in from Python and raises the TypeError texts a script sees. One check
 * compares exact types and leaves the value alone, while the other lets ints through and converts
 * other numbers. Both word the "got ..." part through the same name helper, and failures leave as
 * pybind11 exceptions, so the GIL must be held.
 */
#include "support/python/checks.hpp"

#include <pybind11/gil_safe_call_once.h>

#include <string>

namespace velmora::support {

std::string type_name(py::handle value) {
  return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

void require_exact(py::handle value, PyTypeObject* type, const char* param, bool allow_none) {
  // Compares type pointers, not inheritance: True is refused where int is asked for, because its
  // type is bool.
  if (Py_IS_TYPE(value.ptr(), type)) return;
  if (allow_none && value.is_none()) return;
  std::string expected = allow_none ? std::string("one of (") + type->tp_name + ", NoneType)"
                                    : std::string(type->tp_name);
  throw py::type_error(std::string("type of argument \"") + param + "\" must be " + expected +
                       "; got " + type_name(value) + " instead");
}

py::object int_or_none(py::handle value, const std::string& what) {
  // PyLong_Check accepts subclasses, so True comes back as the same object and not as 1.
  if (value.is_none() || PyLong_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  // Importing `numbers` runs Python code, during which another thread may
  // take the GIL and reach this line: a plain function-local static would
  // then deadlock. Kept for the life of the process.
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> number_type;
  const py::object& number =
      number_type
          .call_once_and_store_result([] { return py::module_::import("numbers").attr("Number"); })
          .get_stored();
  const int is_number = PyObject_IsInstance(value.ptr(), number.ptr());
  if (is_number < 0) throw py::error_already_set();
  if (is_number == 1) {
    // int() truncates toward zero, so 2.9 gives 2; a NaN or a complex passes the Number test but
    // raises here.
    PyObject* converted = PyNumber_Long(value.ptr());
    if (!converted) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(converted);
  }
  throw py::type_error("type of " + what + " must be one of (int, NoneType); got " +
                       type_name(value) + " instead");
}

void raise_struct_error(const char* message) {
  py::object error = py::module_::import("struct").attr("error");
  PyErr_SetString(error.ptr(), message);
  throw py::error_already_set();
}

}  // namespace velmora::support
