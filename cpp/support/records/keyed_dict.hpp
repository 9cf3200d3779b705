// Dicts of one fixed set of keys in one fixed order, for records of more than
// thirty fields (which keep a dict of their own): each is a copy of a
// template, made in one block, whose values are then replaced where they
// differ (replacing a value costs less than inserting a key anew).
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace velmora::support {
namespace py = pybind11;

class KeyedDict {
 public:
  KeyedDict() = default;
  // The template: keys[i] holding values[i], or None where `values` is empty.
  // Needs the GIL.
  KeyedDict(const std::vector<PyObject*>& keys, const std::vector<PyObject*>& values = {});
  explicit operator bool() const { return static_cast<bool>(template_); }
  std::size_t size() const { return keys_.size(); }
  // A new dict equal to the template. Needs the GIL.
  py::object copy() const;

  // Where the values of a copy sit in its table: value i at first[i * stride].
  struct Slots {
    PyObject** first = nullptr;
    std::size_t stride = 0;
  };
  // The slots of `dict`, made by copy() and not changed since, held by
  // nothing else yet (no script has seen it), while its table is laid out
  // as this class knows it; no slots otherwise. Needs the GIL.
  Slots slots(py::handle dict) const;
  // dict[key i] = value, the item assignment. Needs the GIL.
  void put(py::handle dict, std::size_t i, py::handle value) const;

 private:
  py::object template_;
  std::vector<PyObject*> keys_;  // held by the template
  bool known_ = false;           // its copies' tables are laid out as slots() knows
};

// `value` in place of the one at `slot` of `dict` (from KeyedDict::slots):
// the dict ends up as the item assignment leaves it, held by the collector
// exactly when the assignment would hold it. Needs the GIL.
inline void replace_value(PyObject* dict, PyObject** slot, PyObject* value) {
  // What the interpreter checks before it holds a dict for a value stored in
  // it; a value of a type without collector support (a text, a number)
  // never makes it.
  if (PyType_IS_GC(Py_TYPE(value)) && PyObject_IS_GC(value) &&
      (!PyTuple_CheckExact(value) || PyObject_GC_IsTracked(value)) && !PyObject_GC_IsTracked(dict)) {
    PyObject_GC_Track(dict);
  }
  PyObject* before = *slot;
  *slot = Py_NewRef(value);
  Py_DECREF(before);
}

}  // namespace velmora::support
