/*
 * Wraps taking and releasing the GIL and calling into Python, so that a thread which the exiting
 * interpreter unwinds stops inside the wrapper and its callers' frames are never unwound.
 */
#include "support/python/gil.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <vector>

namespace velmora::support {

void park_forever() {
  // pause() returns after a signal handler has run, hence the loop.
  for (;;) ::pause();
}

ReleasedGil::ReleasedGil() : state_(PyEval_SaveThread()) {}

ReleasedGil::~ReleasedGil() {
  try {
    PyEval_RestoreThread(state_);
  } catch (abi::__forced_unwind&) {
    // A forced unwind may not be swallowed, nor leave a noexcept destructor; never returning
    // avoids both.
    park_forever();
  }
}

HeldGil::HeldGil() {
  try {
    state_ = PyGILState_Ensure();
  } catch (abi::__forced_unwind&) {
    park_forever();
  }
}

HeldGil::~HeldGil() { PyGILState_Release(state_); }

PyObject* call_python(PyObject* callable, PyObject* const* args, std::size_t count) {
  try {
    return PyObject_Vectorcall(callable, args, count, nullptr);
  } catch (abi::__forced_unwind&) {
    park_forever();
  }
}

py::object call(py::handle callable, std::initializer_list<py::handle> args) {
  std::vector<PyObject*> raw;
  raw.reserve(args.size());
  for (py::handle arg : args) raw.push_back(arg.ptr());
  PyObject* result = call_python(callable.ptr(), raw.data(), raw.size());
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

}  // namespace velmora::support
