// Attributes that a class leaves to its instances' own namespaces, so that
// a hot path may read (and write) them in the instance's dict rather than
// through the attribute lookup, with the same result.
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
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

  // The names, interned, in the order given.
  const std::vector<PyObject*>& names() const { return names_; }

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

// The values of one object's attributes named by an OwnAttributes, for a
// hot path that reads them over and over (a link's heads and handlers, read
// for every frame): read from its namespace together, and kept while the
// object's class and its namespace are as they were then. Both have a
// version that changes with every change made to them (to the class or a
// base; to any item of the dict, or the object given another dict) and is
// never given twice, so a read between changes costs a few comparisons,
// not a dict lookup; one after a change reads them all again. A name the
// namespace lacks, and every name of an object whose class does not leave
// them to its namespace, is read by the generic lookup at each read.
// With the GIL held only, while the object lives.
class OwnValues {
 public:
  OwnValues(OwnAttributes& attributes, py::handle object)
      : attributes_(attributes), object_(object.ptr()), values_(attributes.names().size(), nullptr) {}

  // object.<names()[index]>, as the attribute lookup finds it.
  py::object get(std::size_t index) {
#if PY_VERSION_HEX < 0x030C0000
    if (!current()) take();
    if (PyObject* kept = values_[index]) return py::reinterpret_borrow<py::object>(kept);
    return py::handle(object_).attr(attributes_.names()[index]);
#else
    // A dict's version is deprecated from 3.12 on: read through the namespace each time.
    return attributes_.attribute(object_, attributes_.names()[index]);
#endif
  }

 private:
#if PY_VERSION_HEX < 0x030C0000
  bool current() const {
    return Py_TYPE(object_) == type_ && type_->tp_version_tag == type_version_ && *space_ == dict_ &&
           reinterpret_cast<PyDictObject*>(dict_)->ma_version_tag == dict_version_;
  }
  void take();
#endif

  OwnAttributes& attributes_;
  PyObject* object_;
  std::vector<PyObject*> values_;  // borrowed from dict_; null: read by the generic lookup
  PyTypeObject* type_ = nullptr;   // null: nothing kept
  unsigned int type_version_ = 0;
  PyObject** space_ = nullptr;  // where the object keeps its namespace
  PyObject* dict_ = nullptr;
  std::uint64_t dict_version_ = 0;
};

}  // namespace velmora::support
