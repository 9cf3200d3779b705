#include "support/python/methods.hpp"

#include <structmember.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::support {

namespace {

namespace detail = pybind11::detail;

// ---- the signature line ---------------------------------------------------------

// The parameter list as a Python definition would write it, from what the
// function was bound with: names of its py::arg, defaults as their repr().
// Parameters bound without a name are called as pybind11 calls them.
std::string parameter_list(const detail::function_record& record) {
  const std::size_t named = record.nargs - record.has_args - record.has_kwargs;
  std::string list;
  auto add = [&list](const std::string& parameter) {
    if (!list.empty()) list += ", ";
    list += parameter;
  };
  for (std::size_t i = 0; i < named; ++i) {
    if (i == record.nargs_pos) add(record.has_args ? "*args" : "*");
    const bool known = i < record.args.size();
    std::string parameter;
    if (known && record.args[i].name && record.args[i].name[0] != '\0') {
      parameter = record.args[i].name;
    } else if (i == 0 && record.is_method) {
      parameter = "self";
    } else {
      parameter = "arg" + std::to_string(i - (record.is_method ? 1 : 0));
    }
    if (known && record.args[i].value) parameter += "=" + py::repr(record.args[i].value).cast<std::string>();
    add(parameter);
    if (record.nargs_pos_only > 0 && i + 1 == record.nargs_pos_only) add("/");
  }
  if (record.has_args && record.nargs_pos >= named) add("*args");
  if (record.has_kwargs) add("**kwargs");
  return list;
}

// Gives the built-in function its signature line before the help text it was
// bound with (pybind11's own signature lines, where a module shows them, are
// dropped: the line replaces them).
void sign(PyObject* function) {
  auto* builtin = reinterpret_cast<PyCFunctionObject*>(function);
  detail::function_record* record = detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(function));
  if (!record) throw py::type_error("not a pybind11 function");
  const std::string doc = std::string(record->name) + "(" + parameter_list(*record) + ")\n--\n\n" +
                          (record->doc ? record->doc : "");
  // pybind11 frees the text with std::free when the function goes.
  char* copy = strdup(doc.c_str());
  if (!copy) throw std::bad_alloc();
  std::free(const_cast<char*>(PYBIND11_PYCFUNCTION_GET_DOC(builtin)));
  PYBIND11_PYCFUNCTION_SET_DOC(builtin, copy);
}

// ---- the method descriptor ---------------------------------------------------------

// Binds like a function of a class body (a bound method on an instance, itself
// on the class) and calls the built-in function with the instance first.
struct Method {
  PyObject_HEAD
  PyObject* function;
  PyObject* name;
  PyObject* qualname;
  vectorcallfunc vectorcall;
};

Method* as_method(PyObject* self) { return reinterpret_cast<Method*>(self); }

PyObject* method_call(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return PyObject_Vectorcall(as_method(self)->function, args, nargsf, kwnames);
}

PyObject* method_get(PyObject* self, PyObject* instance, PyObject*) {
  if (!instance || instance == Py_None) return Py_NewRef(self);
  return PyMethod_New(as_method(self)->function, instance);
}

PyObject* method_repr(PyObject* self) { return PyUnicode_FromFormat("<method %S>", as_method(self)->qualname); }

int method_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_method(self)->function);
  Py_VISIT(as_method(self)->name);
  Py_VISIT(as_method(self)->qualname);
  return 0;
}

int method_clear(PyObject* self) {
  Py_CLEAR(as_method(self)->function);
  Py_CLEAR(as_method(self)->name);
  Py_CLEAR(as_method(self)->qualname);
  return 0;
}

void method_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  method_clear(self);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* function_attribute(PyObject* self, void* attribute) {
  return PyObject_GetAttrString(as_method(self)->function, static_cast<const char*>(attribute));
}

PyGetSetDef method_getset[] = {
    {"__doc__", function_attribute, nullptr, nullptr, const_cast<char*>("__doc__")},
    {"__text_signature__", function_attribute, nullptr, nullptr, const_cast<char*>("__text_signature__")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef method_members[] = {
    {"__name__", T_OBJECT, offsetof(Method, name), READONLY, nullptr},
    {"__qualname__", T_OBJECT, offsetof(Method, qualname), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(Method, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot method_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
    {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(method_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(method_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
    {Py_tp_getset, method_getset},
    {Py_tp_members, method_members},
    {0, nullptr},
};

// A method descriptor: `instance.name(...)` calls the function with the
// instance first, without making a bound method in between.
PyType_Spec method_spec = {
    "velmora.method",
    sizeof(Method),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    method_slots,
};

PyTypeObject* method_type() {
  static PyTypeObject* type = [] {
    PyObject* made = PyType_FromSpec(&method_spec);
    if (!made) throw py::error_already_set();
    return reinterpret_cast<PyTypeObject*>(made);  // kept for the process
  }();
  return type;
}

}  // namespace

void install_method(py::handle cls, const char* name, py::handle function) {
  PyObject* builtin = PyInstanceMethod_Check(function.ptr()) ? PyInstanceMethod_GET_FUNCTION(function.ptr())
                                                            : function.ptr();
  if (!PyCFunction_Check(builtin)) throw py::type_error("not a pybind11 function");
  sign(builtin);
  py::str method_name(name);
  py::object qualname = py::str(cls.attr("__qualname__")) + py::str(".") + method_name;
  Method* method = PyObject_GC_New(Method, method_type());
  if (!method) throw py::error_already_set();
  method->function = Py_NewRef(builtin);
  method->name = method_name.release().ptr();
  method->qualname = qualname.release().ptr();
  method->vectorcall = method_call;
  PyObject_GC_Track(method);
  py::setattr(cls, name, py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(method)));
}

bool finds_method(py::handle obj, py::handle key, PyObject* method) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (!method || type->tp_getattro != PyObject_GenericGetAttr) return false;
  if (_PyType_Lookup(type, key.ptr()) != method) return false;
  // A method is no data descriptor: a value of the instance's own would win.
  PyObject** own = _PyObject_GetDictPtr(obj.ptr());
  if (!own || !*own) return true;
  const int shadowed = PyDict_Contains(*own, key.ptr());
  if (shadowed < 0) throw py::error_already_set();
  return !shadowed;
}

}  // namespace velmora::support
