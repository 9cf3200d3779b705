// The Python constructor of records built from a field list.
//
// Whoever builds such records from Python lists (scripts, Python-level code)
// pays this per record, so the constructor is a plain fast-call builtin bound
// as a method rather than a pybind11 function: it binds its one or two
// parameters by position or keyword with the interpreter's own messages and
// goes straight to the filling code that the native makers use too.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace velmora::support {
namespace py = pybind11;

// Fills `self` from the bound arguments (in parameter order, none null).
// Raises (py::error_already_set or a C++ exception) to fail the constructor.
using ListInitFill = void (*)(PyObject* self, PyObject* const* values, const void* context);

// Installs `__init__(self, <params>)` on `cls`; one or two parameter names
// (e.g. {"data"} or {"contract", "data"}). `context` is handed to `fill`
// unchanged and must outlive the class.
void install_list_init(py::object cls, std::vector<const char*> params, ListInitFill fill,
                       const void* context);

}  // namespace velmora::support
