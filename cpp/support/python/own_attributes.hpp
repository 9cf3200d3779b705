// Attributes that a class leaves to its instances' own namespaces, so that
// a hot path may read (and write) them in the instance's dict rather than
// through the attribute lookup, with the same result.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace velmora::support {
namespace py = pybind11;

class OwnAttributes {
 public:
  // `names`: the attributes; `written`: whether they are also written there.
  // Made where the GIL is held (their names are interned then).
  OwnAttributes(std::initializer_list<const char*> names, bool written);

  // Whether `key` is one of the names.
  bool covers(py::handle key) const;

  // Whether instances of `type` keep these attributes in their namespace:
  // the class reads them (and writes them, when `written`) the generic way
  // and holds none of those names. Found once per version of the class (any
  // change to it or a base gives it a new one). Needs the GIL.
  bool kept_by(PyTypeObject* type);

  // The namespace (an exact dict, made if need be) of `object` when its
  // class keeps these attributes there; null otherwise.
  PyObject* namespace_of(py::handle object);

  // object.<key>: found in that namespace when `key` is one of the names and
  // the namespace holds it; by the generic lookup otherwise.
  py::object attribute(py::handle object, py::handle key);

 private:
  struct Seen {
    PyTypeObject* type;
    unsigned int version;
  };
  std::vector<PyObject*> names_;
  bool written_;
  Seen seen_[4] = {};
  std::size_t next_ = 0;
};

}  // namespace velmora::support
