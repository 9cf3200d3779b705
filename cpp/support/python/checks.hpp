// Entry checks of declared parameter types: exact types, subclasses refused.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace velmora::support {
namespace py = pybind11;

// Raises TypeError naming `param` unless `value` is exactly of `type`
// (or None when `allow_none`).
void require_exact(py::handle value, PyTypeObject* type, const char* param,
                   bool allow_none = false);

// An int or None passes unchanged; another number (numbers.Number) is
// converted with int(); anything else raises TypeError naming `what`
// ("argument \"key_length\"", "the return value").
py::object int_or_none(py::handle value, const std::string& what);

// The type's plain name as the interpreter shows it ("dict", "MyDict").
std::string type_name(py::handle value);

// Raises the struct module's error, as the packing facility would.
[[noreturn]] void raise_struct_error(const char* message);

}  // namespace velmora::support
