// GIL discipline for native code, also at interpreter exit.
//
// When the interpreter finalizes, a thread that asks for the GIL back (after
// a wait without it, or inside any Python call that released it) is ended by
// the interpreter with a forced unwind. Unwinding C++ frames would then drop
// Python references without the GIL while the main thread collects garbage:
// a crash. So every native wait releases the GIL through `ReleasedGil`, and
// every call from native code into Python code that may block (a script's
// callback, a join, a queue wait) goes through `call_python`: a thread that
// the interpreter ends there parks for good instead of unwinding. Nothing of
// it is freed, which is what an ending process wants.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>

namespace velmora::support {
namespace py = pybind11;

// Blocks the calling thread until the process ends.
[[noreturn]] void park_forever();

// Releases the GIL for the scope; takes it back on leaving (parking the
// thread when the interpreter has begun to exit).
class ReleasedGil {
 public:
  ReleasedGil();
  ~ReleasedGil();
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

 private:
  PyThreadState* state_;
};

// Takes the GIL for the scope on a thread that may not hold it (a native
// thread or a C library callback); parks when the interpreter is exiting.
class HeldGil {
 public:
  HeldGil();
  ~HeldGil();
  HeldGil(const HeldGil&) = delete;
  HeldGil& operator=(const HeldGil&) = delete;

 private:
  PyGILState_STATE state_;
};

// callable(*args) with the GIL held: a new reference, or null with the
// Python error set.
PyObject* call_python(PyObject* callable, PyObject* const* args, std::size_t count);
// The same, throwing py::error_already_set on failure.
py::object call(py::handle callable, std::initializer_list<py::handle> args = {});

}  // namespace velmora::support
