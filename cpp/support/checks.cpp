/*
 * Argument checks and error raising for bindings; every failure leaves as a Python exception, so
 * the caller must hold the GIL.
 */
#include "support/checks.hpp"

#include <string>

namespace velmora::support {

std::string type_name(py::handle value) {
  return py::type::handle_of(value).attr("__name__").cast<std::string>();
}

// Subclasses are refused too: where int is expected, True fails with "must be int; got bool
// instead".
void require_exact(py::handle value, PyTypeObject* type, const char* param, bool allow_none) {
  if (Py_IS_TYPE(value.ptr(), type)) return;
  if (allow_none && value.is_none()) return;
  std::string expected = allow_none ? std::string("one of (") + type->tp_name + ", NoneType)"
                                    : std::string(type->tp_name);
  throw py::type_error(std::string("type of argument \"") + param + "\" must be " + expected +
                       "; got " + type_name(value) + " instead");
}

void raise_struct_error(const char* message) {
  py::object error = py::module_::import("struct").attr("error");
  PyErr_SetString(error.ptr(), message);
  throw py::error_already_set();
}

}  // namespace velmora::support
