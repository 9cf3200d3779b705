/*
 * Gives a record class an `__init__` that binds its arguments by hand. install_list_init packs the
 * parameter names, the filling function and its context into one heap block, hands that block to a
 * capsule, and makes the capsule the `self` of a builtin function. On a call, list_init gets the
 * block back from the capsule, binds positional and keyword arguments to slots in parameter order,
 * and runs the filling function on the record. Failures come back as a Python error and a null
 * result.
 */
#include "support/records/list_init.hpp"

#include "support/python/errors.hpp"

#include <array>
#include <stdexcept>

namespace velmora::support {

namespace {

// Must stay at one address for the life of the function: the builtin keeps a pointer to `def`, and
// `def` points into `doc`.
struct InitContext {
  std::vector<const char*> params;
  std::string qualname;
  ListInitFill fill;
  const void* context;
  std::string doc;  // text signature, so inspect (and a data class's docstring) show the parameters
  PyMethodDef def;
};

std::string quoted_list(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += i + 1 == names.size() ? (names.size() > 2 ? ", and " : " and ") : ", ";
    text += std::string("'") + names[i] + "'";
  }
  return text;
}

PyObject* argument_error(const InitContext& context, const std::string& detail) {
  PyErr_SetString(PyExc_TypeError, (context.qualname + ".__init__() " + detail).c_str());
  return nullptr;
}

// `args` holds `nargs` positional values, the record itself first, then one value per name in
// `kwnames`, in that order.
PyObject* list_init(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto& context = *static_cast<const InitContext*>(PyCapsule_GetPointer(capsule, nullptr));
  const auto wanted = static_cast<Py_ssize_t>(context.params.size());
  if (nargs < 1) return argument_error(context, "missing 1 required positional argument: 'self'");
  if (nargs - 1 > wanted) {
    return argument_error(context, "takes " + std::to_string(wanted + 1) +
                                       " positional arguments but " + std::to_string(nargs) +
                                       " were given");
  }
  // Borrowed from the caller; null means not bound yet. Two slots suffice because
  // install_list_init refuses longer parameter lists.
  std::array<PyObject*, 2> values{nullptr, nullptr};
  for (Py_ssize_t i = 1; i < nargs; ++i) values[i - 1] = args[i];
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t at = -1;
    for (Py_ssize_t p = 0; p < wanted; ++p) {
      if (PyUnicode_CompareWithASCIIString(name, context.params[p]) == 0) at = p;
    }
    if (at < 0) {
      // %S, not the name's UTF-8: a keyword name may hold lone surrogates,
      // which have no UTF-8 form.
      PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%S'",
                   context.qualname.c_str(), name);
      return nullptr;
    }
    if (values[at]) {
      return argument_error(context, std::string("got multiple values for argument '") +
                                         context.params[at] + "'");
    }
    // With the record and one positional value, nargs is 2 and the first keyword's value is
    // args[2].
    values[at] = args[nargs + k];
  }
  std::vector<const char*> missing;
  for (Py_ssize_t p = 0; p < wanted; ++p) {
    if (!values[p]) missing.push_back(context.params[p]);
  }
  if (!missing.empty()) {
    return argument_error(context, "missing " + std::to_string(missing.size()) +
                                       " required positional argument" +
                                       (missing.size() > 1 ? "s: " : ": ") + quoted_list(missing));
  }
  // A C++ exception must not unwind through the interpreter's C frames, so it ends here as a
  // Python error.
  try {
    context.fill(args[0], values.data(), context.context);
  } catch (...) {
    set_python_error(std::current_exception());
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

void install_list_init(py::object cls, std::vector<const char*> params, ListInitFill fill,
                       const void* context) {
  if (params.empty() || params.size() > 2) throw std::logic_error("one or two parameters");
  auto* init = new InitContext{std::move(params), cls.attr("__qualname__").cast<std::string>(),
                               fill, context, {}, {}};
  // "$module" stands for the bound context.
  init->doc = "__init__($module, self";
  for (const char* param : init->params) init->doc += std::string(", ") + param;
  init->doc += ")\n--\n\n";
  init->def = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&list_init)),
               METH_FASTCALL | METH_KEYWORDS, init->doc.c_str()};
  // Once made, the capsule owns `init`. Its name is null, so both lookups of the pointer must ask
  // with null too.
  PyObject* capsule = PyCapsule_New(init, nullptr, [](PyObject* self) {
    delete static_cast<InitContext*>(PyCapsule_GetPointer(self, nullptr));
  });
  if (!capsule) {
    delete init;
    throw py::error_already_set();
  }
  py::object owner = py::reinterpret_steal<py::object>(capsule);
  py::object function = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(&init->def, owner.ptr(), cls.attr("__module__").ptr()));
  if (!function) throw py::error_already_set();
  // A builtin does not bind to an instance when looked up on it; the instance method wrapper does,
  // which puts the record in args[0].
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  cls.attr("__init__") = method;
}

}  // namespace velmora::support
