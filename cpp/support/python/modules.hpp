// Module-level names that modules take from others, as Python's import
// statements would place them.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>

namespace velmora::support {
namespace py = pybind11;

// `from source import *`: the names of source.__all__, or every name that
// does not begin with an underscore.
void star_import(py::module_ target, const char* source);

// `from source import a, b`.
void import_names(py::module_ target, const char* source, std::initializer_list<const char*> names);

// `import source` (bound under its last dotted part).
void import_module(py::module_ target, const char* source);

}  // namespace velmora::support
