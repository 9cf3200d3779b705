/*
 * Wraps CPython calls for module code, turning a negative or null result into
 * py::error_already_set so that the pending Python exception travels on as a C++ one. The truth
 * tests and the joining functions stand alone. ModuleGlobals shares one dict pointer among its
 * lookups, so bind has to run before the first of them; the throwing call operator is built on the
 * quiet find by C string.
 */
#include "support/python/kit.hpp"

#include <stdexcept>

namespace velmora::support {

bool truthy(py::handle value) {
  const int truth = PyObject_IsTrue(value.ptr());
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

bool equals_false(py::handle value) {
  // The two values a flag mostly holds, answered without a comparison.
  if (value.ptr() == Py_True) return false;
  if (value.ptr() == Py_False) return true;
  // Equality is not falsiness: an empty string compares unequal to False, so it gives false here
  // and from truthy as well.
  const int same = PyObject_RichCompareBool(value.ptr(), Py_False, Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

py::object call_method(py::handle obj, py::handle name, std::initializer_list<py::handle> args) {
  PyObject* stack[4] = {obj.ptr()};
  // obj takes the first of the four slots, so three arguments fill the stack; the check has to
  // come before the loop that writes them.
  if (args.size() > 3) throw std::invalid_argument("call_method: at most three arguments");
  std::size_t count = 1;
  for (py::handle arg : args) stack[count++] = arg.ptr();
  // count includes obj. The offset flag lets the callee overwrite stack[0] for a while, which is
  // fine for a local array.
  PyObject* result = PyObject_VectorcallMethod(name.ptr(), stack, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

namespace {

py::str join(const py::tuple& pieces) {
  PyObject* joined = PyUnicode_Join(py::str("").ptr(), pieces.ptr());
  if (!joined) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(joined);
}

}  // namespace

py::str concat(std::initializer_list<py::handle> parts) {
  // What "".join does, without building a sequence first (it runs several
  // times per order): the same refusal of a part that is no str.
  static_assert(sizeof(py::handle) == sizeof(PyObject*));
  static PyObject* const empty = PyUnicode_InternFromString("");
  // The cast reads the list of handles as an array of object pointers, which the size assertion
  // above allows. The references stay borrowed throughout.
  PyObject* joined = _PyUnicode_JoinArray(empty, reinterpret_cast<PyObject* const*>(parts.begin()),
                                          static_cast<Py_ssize_t>(parts.size()));
  if (!joined) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(joined);
}

py::str concat_text_forms(std::initializer_list<py::handle> parts) {
  py::tuple pieces(parts.size());
  std::size_t at = 0;
  // The tuple owns each new text until the join has read it.
  for (py::handle part : parts) pieces[at++] = py::str(part);
  return join(pieces);
}

void ModuleGlobals::bind(py::module_ module) {
  dict_ = module.attr("__dict__").ptr();
  // The extra reference keeps the dict alive even if the module object goes.
  Py_INCREF(dict_);
}

PyObject* ModuleGlobals::find(const char* name) const { return PyDict_GetItemString(dict_, name); }

std::uint64_t ModuleGlobals::version() const {
#if PY_VERSION_HEX < 0x030C0000
  // The interpreter's own version of a dict: every change renews it.
  return reinterpret_cast<PyDictObject*>(dict_)->ma_version_tag;
#else
  return 0;
#endif
}

PyObject* ModuleGlobals::find(py::handle key) const {
  // Null means either a missing key or a failed lookup; only the pending exception tells them
  // apart.
  PyObject* value = PyDict_GetItemWithError(dict_, key.ptr());
  if (!value && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

py::object ModuleGlobals::operator()(const char* name) const {
  PyObject* value = find(name);
  if (!value) {
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(value);
}

}  // namespace velmora::support
