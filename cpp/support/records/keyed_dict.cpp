#include "support/records/keyed_dict.hpp"

#include <cstdint>

namespace velmora::support {

namespace {

// The interpreter's table of a combined dict (3.11): a header, the hash index
// of 2**log2_index_bytes bytes, then the entries in insertion order, with
// their hashes unless every key is a text. Used only once a copy of the
// template has been found laid out so (in_place_), and each entry's key is
// checked before its value is replaced.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
constexpr bool kKnownTable = true;
#else
constexpr bool kKnownTable = false;
#endif

struct TableHeader {
  Py_ssize_t refcnt;
  std::uint8_t log2_size;
  std::uint8_t log2_index_bytes;
  std::uint8_t kind;  // 0: any keys, 1: texts only, 2: shared by instances
  std::uint32_t version;
  Py_ssize_t usable;
  Py_ssize_t nentries;
};
static_assert(sizeof(TableHeader) == 4 * sizeof(Py_ssize_t), "the table's header");

struct AnyEntry {
  Py_hash_t hash;
  PyObject* key;
  PyObject* value;
};

struct TextEntry {
  PyObject* key;
  PyObject* value;
};

// The place of entry i's value in `dict`'s own combined table while that
// entry holds `key`, or null.
inline PyObject** value_slot(PyObject* dict, std::size_t i, PyObject* key) {
  auto* object = reinterpret_cast<PyDictObject*>(dict);
  if (object->ma_values) return nullptr;
  auto* table = reinterpret_cast<TableHeader*>(object->ma_keys);
  if (table->refcnt != 1 || static_cast<Py_ssize_t>(i) >= table->nentries) return nullptr;
  char* entries = reinterpret_cast<char*>(table) + sizeof(TableHeader) + (std::size_t{1} << table->log2_index_bytes);
  PyObject** slot = nullptr;
  if (table->kind == 0) {
    AnyEntry& entry = reinterpret_cast<AnyEntry*>(entries)[i];
    if (entry.key == key) slot = &entry.value;
  } else if (table->kind == 1) {
    TextEntry& entry = reinterpret_cast<TextEntry*>(entries)[i];
    if (entry.key == key) slot = &entry.value;
  }
  return slot && *slot ? slot : nullptr;
}

// What the interpreter checks before it holds a dict for a value stored in
// it; a value of a type without collector support (a text, a number) never
// makes it.
bool may_be_tracked(PyObject* value) {
  if (!PyType_IS_GC(Py_TYPE(value)) || !PyObject_IS_GC(value)) return false;
  return !PyTuple_CheckExact(value) || PyObject_GC_IsTracked(value);
}

}  // namespace

KeyedDict::KeyedDict(const std::vector<PyObject*>& keys, const std::vector<PyObject*>& values) {
  py::object dict = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(keys.size())));
  if (!dict) throw py::error_already_set();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    PyObject* value = values.empty() ? Py_None : values[i];
    if (PyDict_SetItem(dict.ptr(), keys[i], value) != 0) throw py::error_already_set();
  }
  template_ = std::move(dict);
  keys_ = keys;
  if (!kKnownTable) return;
  // A copy must show every key at its place and the dict's size must count
  // them all (no key given twice), else every put() is the assignment.
  const py::object probe = copy();
  if (PyDict_GET_SIZE(probe.ptr()) != static_cast<Py_ssize_t>(keys.size())) return;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    PyObject** slot = value_slot(probe.ptr(), i, keys[i]);
    if (!slot || *slot != (values.empty() ? Py_None : values[i])) return;
  }
  in_place_ = true;
}

py::object KeyedDict::copy() const {
  // A dict with no removed entries is copied as one block of its table.
  PyObject* dict = PyDict_Copy(template_.ptr());
  if (!dict) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(dict);
}

void KeyedDict::put(py::handle dict, std::size_t i, py::handle value) const {
  PyObject* key = keys_[i];
  if (in_place_ && PyDict_CheckExact(dict.ptr())) {
    if (PyObject** slot = value_slot(dict.ptr(), i, key)) {
      if (may_be_tracked(value.ptr()) && !PyObject_GC_IsTracked(dict.ptr())) PyObject_GC_Track(dict.ptr());
      PyObject* before = *slot;
      *slot = Py_NewRef(value.ptr());
      Py_DECREF(before);
      return;
    }
  }
  if (PyDict_SetItem(dict.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace velmora::support
