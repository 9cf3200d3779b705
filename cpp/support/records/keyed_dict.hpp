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
  // The keys are distinct. Needs the GIL.
  KeyedDict(const std::vector<PyObject*>& keys, const std::vector<PyObject*>& values = {});
  explicit operator bool() const { return static_cast<bool>(template_); }
  std::size_t size() const { return keys_.size(); }
  // A new dict equal to the template. Needs the GIL.
  py::object copy() const;
  // dict[key i] = value, for a dict made by copy() that nothing else holds
  // yet (no script has seen it): the value is replaced
  // where the key sits in the copied table, without looking the key up, when
  // it still sits there; otherwise it is the item assignment. The dict ends
  // up as the assignment leaves it (the same items in the same order, held
  // by the collector exactly when the assignment would hold it). Needs the GIL.
  void put(py::handle dict, std::size_t i, py::handle value) const;

 private:
  py::object template_;
  std::vector<PyObject*> keys_;  // held by the template
  bool in_place_ = false;        // the interpreter's table is the one put() knows
};

}  // namespace velmora::support
