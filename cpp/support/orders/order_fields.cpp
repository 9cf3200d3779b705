#include "support/orders/order_fields.hpp"

#include <array>
#include <climits>
#include <cstring>

#include "support/python/names.hpp"

namespace velmora::support {

namespace {

// Plain counts stay well inside 64 bits, so that a sum or difference of two
// never overflows; a result beyond that range is made by the interpreter.
constexpr long long kPlainLimit = LLONG_MAX / 4;

bool plain_range(long long value) { return value > -kPlainLimit && value < kPlainLimit; }

py::object owned_or_throw(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

}  // namespace

Count Count::of(py::handle value) {
  Count count;
  count.object_ = py::reinterpret_borrow<py::object>(value);
  if (PyLong_CheckExact(value.ptr())) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (!overflow && plain_range(number)) {
      count.value_ = number;
      return count;
    }
  }
  count.plain_ = false;
  return count;
}

py::object Count::object() const {
  if (!object_) object_ = owned_or_throw(PyLong_FromLongLong(value_));
  return object_;
}

Count operator+(const Count& a, const Count& b) {
  if (a.plain_ && b.plain_ && plain_range(a.value_ + b.value_)) return Count(a.value_ + b.value_);
  return Count::of(owned_or_throw(PyNumber_Add(a.object().ptr(), b.object().ptr())));
}

Count operator-(const Count& a, const Count& b) {
  if (a.plain_ && b.plain_ && plain_range(a.value_ - b.value_)) return Count(a.value_ - b.value_);
  return Count::of(owned_or_throw(PyNumber_Subtract(a.object().ptr(), b.object().ptr())));
}

bool Count::compare(const Count& a, const Count& b, int op) {
  if (a.plain_ && b.plain_) {
    switch (op) {
      case Py_GT: return a.value_ > b.value_;
      case Py_GE: return a.value_ >= b.value_;
      case Py_LT: return a.value_ < b.value_;
      case Py_LE: return a.value_ <= b.value_;
      default: return a.value_ == b.value_;
    }
  }
  const int result = PyObject_RichCompareBool(a.object().ptr(), b.object().ptr(), op);
  if (result < 0) throw py::error_already_set();
  return result == 1;
}

namespace {

// Whether nothing in `type` or its bases is a descriptor that could take over
// an instance attribute's read or write (a property, a slot, a descriptor
// of a script's). Each class is looked at once per version of it.
bool plain_class(PyTypeObject* type) {
  struct Seen {
    PyTypeObject* type;
    unsigned int version;
  };
  static Seen seen[8];  // touched under the GIL only
  static std::size_t next = 0;
  _PyType_Lookup(type, name("__dict__").ptr());  // gives the class a version tag where it can have one
  if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return false;
  for (const Seen& entry : seen) {
    if (entry.type == type && entry.version == type->tp_version_tag) return true;
  }
  PyObject* mro = type->tp_mro;
  if (!mro || !PyTuple_CheckExact(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    PyObject* base = PyTuple_GET_ITEM(mro, i);
    if (base == reinterpret_cast<PyObject*>(&PyBaseObject_Type)) continue;
    PyObject* members = reinterpret_cast<PyTypeObject*>(base)->tp_dict;
    if (!members) return false;
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (PyDict_Next(members, &at, &key, &value)) {
      if (!Py_TYPE(value)->tp_descr_set) continue;
      // The instance dict's own accessors read no field.
      if (PyUnicode_Check(key) &&
          (PyUnicode_CompareWithASCIIString(key, "__dict__") == 0 ||
           PyUnicode_CompareWithASCIIString(key, "__weakref__") == 0)) {
        continue;
      }
      return false;
    }
  }
  seen[next++ % (sizeof seen / sizeof seen[0])] = {type, type->tp_version_tag};
  return true;
}

constexpr const char* kFieldNames[] = {"orderqty", "matchqty", "delqty", "nomatchqty",
                                       "orderstatus", "statuscode", "rawstatus"};

// Interned once: each report reads and writes these a dozen times.
py::handle field_name(OrderField field) {
  static const auto names = [] {
    std::array<PyObject*, sizeof kFieldNames / sizeof kFieldNames[0]> interned{};
    for (std::size_t i = 0; i < interned.size(); ++i) interned[i] = name(kFieldNames[i]).ptr();
    return interned;
  }();
  return names[static_cast<std::size_t>(field)];
}

// Values whose comparisons and arithmetic run no code of a script's.
bool inert(PyObject* value) { return PyLong_CheckExact(value) || PyUnicode_CheckExact(value); }

}  // namespace

PyObject* plain_record_dict(py::handle record) {
  PyTypeObject* type = Py_TYPE(record.ptr());
  if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_setattro != PyObject_GenericSetAttr) return nullptr;
  if (!plain_class(type)) return nullptr;
  PyObject** slot = _PyObject_GetDictPtr(record.ptr());
  if (!slot || !*slot || !PyDict_CheckExact(*slot)) return nullptr;
  return *slot;
}

OrderFields::OrderFields(py::handle record) : record_(record), dict_(plain_record_dict(record)) {}

OrderFields::~OrderFields() {
  if (!dict_ || changes_ == 0) return;
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  for (std::size_t i = 0; i < changes_; ++i) {
    const auto at = static_cast<std::size_t>(changed_[i]);
    if (PyDict_SetItem(dict_, field_name(changed_[i]).ptr(), values_[at].ptr()) != 0) PyErr_Clear();
  }
  PyErr_Restore(type, value, trace);
}

py::object OrderFields::value(OrderField field) {
  const auto at = static_cast<std::size_t>(field);
  if (dict_) {
    if (!values_[at]) {
      PyObject* found = PyDict_GetItemWithError(dict_, field_name(field).ptr());
      if (!found && PyErr_Occurred()) throw py::error_already_set();
      if (found) values_[at] = py::reinterpret_borrow<py::object>(found);
    }
    if (values_[at] && inert(values_[at].ptr())) return values_[at];
    // Not in the dict (the class's default, or nothing), or a value whose
    // operations could run code: the attribute itself, from here on.
    write_through();
  }
  return owned_or_throw(PyObject_GetAttr(record_.ptr(), field_name(field).ptr()));
}

void OrderFields::set(OrderField field, py::object value) {
  const auto at = static_cast<std::size_t>(field);
  if (dict_ && !values_[at]) {
    // A field not in the dict yet would be added to it: at once, in its place.
    PyObject* found = PyDict_GetItemWithError(dict_, field_name(field).ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    if (found) {
      values_[at] = py::reinterpret_borrow<py::object>(found);
    } else {
      write_through();
    }
  }
  if (!dict_) {
    if (PyObject_SetAttr(record_.ptr(), field_name(field).ptr(), value.ptr()) != 0) throw py::error_already_set();
    return;
  }
  bool noted = false;
  for (std::size_t i = 0; i < changes_; ++i) noted = noted || changed_[i] == field;
  if (!noted) changed_[changes_++] = field;
  values_[at] = std::move(value);
}

Count OrderFields::outside_count(py::handle value) {
  Count count = Count::of(value);
  if (dict_ && !count.plain()) write_through();
  return count;
}

py::handle OrderFields::outside(py::handle value) {
  if (dict_ && !inert(value.ptr())) write_through();
  return value;
}

void OrderFields::write() {
  for (std::size_t i = 0; i < changes_; ++i) {
    const auto at = static_cast<std::size_t>(changed_[i]);
    if (PyDict_SetItem(dict_, field_name(changed_[i]).ptr(), values_[at].ptr()) != 0) throw py::error_already_set();
  }
  changes_ = 0;
}

void OrderFields::write_through() {
  write();
  dict_ = nullptr;
}

Count lots_filled_after(const Count& shown, const Count& fill_lots, const Count& cumulative) {
  if (!(cumulative > 0)) return shown + fill_lots;
  return shown >= cumulative ? shown : cumulative;
}

}  // namespace velmora::support
