// Module state of the engine: the per-thread result code kept in the
// module's `_local` (a threading.local) and the `test_mode` switch, both
// read from the module's globals at each use so a script may replace them.
#include "engine.hpp"

namespace sealengine {

namespace {

vs::ModuleGlobals globals;

}  // namespace

py::object global(const char* name) { return globals(name); }

void bind_globals(py::module_ module) { globals.bind(module); }

void set_code(const char* name) {
  py::object code = global("ErrCode").attr(name);
  if (PyObject_SetAttrString(global("_local").ptr(), "faultlist", code.ptr()) != 0) {
    throw py::error_already_set();
  }
}

py::object get_faultlist() {
  py::object local = global("_local");
  PyObject* code = PyObject_GetAttrString(local.ptr(), "faultlist");
  if (code) return py::reinterpret_steal<py::object>(code);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  return global("ErrCode").attr("QZ_RTN_ERROR");
}

bool test_mode() { return vs::truthy(global("test_mode")); }

void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

}  // namespace sealengine
