// Small helpers of module code, each written once: a module's own globals,
// joining texts, and the truth tests that flags a script may set are read with.
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <initializer_list>

namespace velmora::support {
namespace py = pybind11;

// ---- truth tests ------------------------------------------------------------

// The truth of a value as `if value:` tests it (a failing __bool__ raises).
bool truthy(py::handle value);
// Whether `value == False` (0 and 0.0 too; None is not): the test of flags
// that a script may set to any value.
bool equals_false(py::handle value);

// ---- calls ---------------------------------------------------------------------

// obj.<name>(*args) as a method call in Python code makes it: no bound
// method, no argument tuple. `name` is an interned text (names.hpp); at most
// three arguments.
py::object call_method(py::handle obj, py::handle name, std::initializer_list<py::handle> args = {});

// ---- joining texts -----------------------------------------------------------

// "".join(parts): each part must be a str (TypeError otherwise, as join says).
py::str concat(std::initializer_list<py::handle> parts);
// "".join(str(part) for part in parts): for values a script passed in.
py::str concat_text_forms(std::initializer_list<py::handle> parts);

// ---- a module's own globals ----------------------------------------------------

// The namespace of the module that native code belongs to, read at each use
// as Python code reads its globals, so a script or test may replace a name.
// Bound once at module init; kept for the life of the process.
class ModuleGlobals {
 public:
  void bind(py::module_ module);
  // The global `name` (borrowed), or null when the module has none; no error set.
  PyObject* find(const char* name) const;
  // The same by an interned name, for hot paths (a lookup's failure raises).
  PyObject* find(py::handle key) const;
  // The version of the namespace: any change to it gives it a new one, never
  // handed out before, so a name found once is still there while it stands.
  // 0 where the interpreter keeps none to go by: look the name up each time.
  std::uint64_t version() const;
  // The global `name`; NameError "name 'x' is not defined" when missing.
  py::object operator()(const char* name) const;

 private:
  PyObject* dict_ = nullptr;
};

}  // namespace velmora::support
