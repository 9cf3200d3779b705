// Native methods of the package's plain Python classes (the clients, the
// facade), presented as a Python user expects: help() shows each with its
// parameters and help text, inspect.signature reads it, and no name of
// pybind11's internals shows.
#pragma once
#include <pybind11/pybind11.h>

namespace velmora::support {
namespace py = pybind11;

// Puts `function`, a pybind11 function made with py::is_method, on `cls` as
// its method `name`.
//
// The function's help text starts with the text-signature line of built-in
// functions ("name(self, actno, groupid='')\n--\n\n"), made from the parameter
// names and defaults it was bound with; Python shows the rest as __doc__ and
// reads the line as __text_signature__. On the class it sits in a method
// descriptor: pybind11's own wrapper hands out the bare function, which help()
// shows as a method of pybind11's internal function record.
void install_method(py::handle cls, const char* name, py::handle function);

// Whether `obj.<key>` gives the class's `method` (the very object the class
// was given, as found on it now): the ordinary attribute lookup, the class
// (or a base) holding it under `key`, no value of the instance shadowing it.
// Native code may then run what that method runs without the lookup and
// the call. `key` is an interned text. Needs the GIL.
bool finds_method(py::handle obj, py::handle key, PyObject* method);

}  // namespace velmora::support
