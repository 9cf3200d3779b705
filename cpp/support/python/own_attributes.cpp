/*
 * Decides whether a class leaves certain attributes to its instances' dicts, then reads them there
 * directly. kept_by is the gate: namespace_of and attribute go through it for each read, while
 * OwnValues::take asks it once and then keeps a snapshot of borrowed values. Version tags of the
 * class, and of the dict for the snapshot, tell when an earlier answer no longer holds. Whatever
 * fails a check falls back to the generic lookup.
 */
#include "support/python/own_attributes.hpp"

#include <algorithm>

#include "support/python/names.hpp"

namespace velmora::support {

OwnAttributes::OwnAttributes(std::initializer_list<const char*> names, bool written) : written_(written) {
  for (const char* attribute : names) names_.push_back(name(attribute).ptr());
}

bool OwnAttributes::covers(py::handle key) const {
  for (PyObject* known : names_) {
    // Compared by identity, so an equal text that is not interned counts as unknown, and attribute
    // then takes the generic lookup.
    if (known == key.ptr()) return true;
  }
  return false;
}

bool OwnAttributes::kept_by(PyTypeObject* type) {
  if (type->tp_getattro != PyObject_GenericGetAttr) return false;
  if (written_ && type->tp_setattro != PyObject_GenericSetAttr) return false;
  if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) {
    for (const Seen& entry : seen_) {
      // The version has to match too: a class changed since then may now hold one of the names.
      if (entry.type == type && entry.version == type->tp_version_tag) return true;
    }
  }
  for (PyObject* key : names_) {
    if (_PyType_Lookup(type, key)) return false;  // also gives the class a version tag where it can have one
  }
  // Without a valid tag nothing could show a later change, so the answer is neither cached nor
  // relied on.
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return false;
  // The four entries are used in turn: a fifth class overwrites the first. Only positive answers
  // are stored.
  seen_[next_++ % (sizeof seen_ / sizeof seen_[0])] = {type, type->tp_version_tag};
  return true;
}

PyObject* OwnAttributes::namespace_of(py::handle object) {
  if (!kept_by(Py_TYPE(object.ptr()))) return nullptr;
  PyObject** own = _PyObject_GetDictPtr(object.ptr());
  return own && *own && PyDict_CheckExact(*own) ? *own : nullptr;
}

py::object OwnAttributes::attribute(py::handle object, py::handle key) {
  if (PyObject* own = covers(key) ? namespace_of(object) : nullptr) {
    if (PyObject* found = PyDict_GetItemWithError(own, key.ptr())) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  return object.attr(key);
}

#if PY_VERSION_HEX < 0x030C0000
void OwnValues::take() {
  // Cleared first, so that every early return or throw leaves current() false at its type
  // comparison, before it follows any stale pointer.
  type_ = nullptr;
  std::fill(values_.begin(), values_.end(), nullptr);
  PyTypeObject* type = Py_TYPE(object_);
  if (!attributes_.kept_by(type)) return;
  PyObject** space = _PyObject_GetDictPtr(object_);
  if (!space || !*space || !PyDict_CheckExact(*space)) return;
  // Without a valid version a later change could not be told (it gives 0 too).
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return;
  PyObject* dict = *space;
  const unsigned int type_version = type->tp_version_tag;
  const std::uint64_t dict_version = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
  const std::vector<PyObject*>& names = attributes_.names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A name the dict lacks stays null, which sends get() to the generic lookup for that name
    // alone.
    values_[i] = PyDict_GetItemWithError(dict, names[i]);
    if (!values_[i] && PyErr_Occurred()) {
      std::fill(values_.begin(), values_.end(), nullptr);
      throw py::error_already_set();
    }
  }
  // A key of another kind may have compared itself with code of its own:
  // kept only when nothing changed meanwhile.
  if (Py_TYPE(object_) != type || type->tp_version_tag != type_version || *space != dict ||
      reinterpret_cast<PyDictObject*>(dict)->ma_version_tag != dict_version) {
    std::fill(values_.begin(), values_.end(), nullptr);
    return;
  }
  type_ = type;
  type_version_ = type_version;
  space_ = space;
  dict_ = dict;
  dict_version_ = dict_version;
}
#endif

}  // namespace velmora::support
