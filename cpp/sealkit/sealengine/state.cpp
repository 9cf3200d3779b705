// Module state of the engine: the per-thread result code kept in the
// module's `_local` (a threading.local) and the `test_mode` switch, both
// read from the module's globals at each use so a script may replace them.
#include "engine.hpp"

namespace sealengine {

namespace {

// The module's namespace; kept for the life of the process.
PyObject* g_globals = nullptr;

}  // namespace

py::handle global(const char* name) {
  PyObject* value = PyDict_GetItemString(g_globals, name);
  if (!value) {
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
  }
  return value;
}

void bind_globals(py::module_ module) {
  g_globals = module.attr("__dict__").ptr();
  Py_INCREF(g_globals);
}

void set_code(const char* name) {
  py::object code = global("ErrCode").attr(name);
  if (PyObject_SetAttrString(global("_local").ptr(), "faultlist", code.ptr()) != 0) {
    throw py::error_already_set();
  }
}

py::object get_faultlist() {
  py::handle local = global("_local");
  PyObject* code = PyObject_GetAttrString(local.ptr(), "faultlist");
  if (code) return py::reinterpret_steal<py::object>(code);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return global("ErrCode").attr("QZ_RTN_ERROR");
}

bool test_mode() {
  const int truth = PyObject_IsTrue(global("test_mode").ptr());
  if (truth < 0) throw py::error_already_set();
  return truth == 1;
}

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

}  // namespace sealengine
