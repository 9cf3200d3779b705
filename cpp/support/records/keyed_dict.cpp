#include "support/records/keyed_dict.hpp"

#include <cstdint>

namespace velmora::support {

namespace {

// The interpreter's table of a combined dict (3.11): a header, the hash index
// of 2**log2_index_bytes bytes, then the entries in insertion order, with
// their hashes unless every key is a text. Used only once a copy of the
// template has been found laid out so (known_), and for each copy only once
// its every key is found at its place.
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

// The slots of `dict`'s own combined table while it holds as many entries
// as `keys`, none removed; no slots otherwise. With `check_keys`, only while
// its entries hold `keys` in that order (a dict made from the template with
// no entry removed holds them so).
KeyedDict::Slots value_slots(PyObject* dict, const std::vector<PyObject*>& keys, bool check_keys) {
  auto* object = reinterpret_cast<PyDictObject*>(dict);
  if (object->ma_values || PyDict_GET_SIZE(dict) != static_cast<Py_ssize_t>(keys.size())) return {};
  auto* table = reinterpret_cast<TableHeader*>(object->ma_keys);
  if (table->refcnt != 1 || table->nentries != static_cast<Py_ssize_t>(keys.size())) return {};
  char* entries = reinterpret_cast<char*>(table) + sizeof(TableHeader) + (std::size_t{1} << table->log2_index_bytes);
  KeyedDict::Slots slots;
  if (table->kind == 0) {
    slots = {&reinterpret_cast<AnyEntry*>(entries)->value, sizeof(AnyEntry) / sizeof(PyObject*)};
  } else if (table->kind == 1) {
    slots = {&reinterpret_cast<TextEntry*>(entries)->value, sizeof(TextEntry) / sizeof(PyObject*)};
  } else {
    return {};
  }
  if (!check_keys) return slots;
  // The key sits just before its value in either kind of entry.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    PyObject** value = slots.first + i * slots.stride;
    if (value[-1] != keys[i] || !*value) return {};
  }
  return slots;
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
  // them all (no key given twice), else no copy has slots.
  const py::object probe = copy();
  const Slots slots = value_slots(probe.ptr(), keys_, true);
  if (!slots.first) return;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (slots.first[i * slots.stride] != (values.empty() ? Py_None : values[i])) return;
  }
  known_ = true;
}

py::object KeyedDict::copy() const {
  // A dict with no removed entries is copied as one block of its table.
  PyObject* dict = PyDict_Copy(template_.ptr());
  if (!dict) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(dict);
}

KeyedDict::Slots KeyedDict::slots(py::handle dict) const {
  if (!known_ || !PyDict_CheckExact(dict.ptr())) return {};
  return value_slots(dict.ptr(), keys_, false);
}

void KeyedDict::put(py::handle dict, std::size_t i, py::handle value) const {
  if (PyDict_SetItem(dict.ptr(), keys_[i], value.ptr()) != 0) throw py::error_already_set();
}

}  // namespace velmora::support
