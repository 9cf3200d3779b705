#include "support/logs/repr_snapshot.hpp"

#include <pybind11/pybind11.h>

#include <cstring>
#include <vector>

#include "support/python/names.hpp"

namespace velmora::support {

namespace {

namespace py = pybind11;

constexpr int kDeepest = 8;

// A record type whose records may be copied: the __repr__ it was checked
// with and the names of the fields that repr shows, in its order.
struct RecordShape {
  PyTypeObject* type;  // kept for the process, so the address is never reused
  PyObject* repr;      // the type's __repr__ when the shape was taken
  std::vector<ReprField> fields;
};

// The code of every __repr__ that dataclasses generates (its recursion
// guard's wrapper, the same for every class).
PyObject* generated_repr_code() {
  static PyObject* code = [] {
    py::object probe = py::module_::import("dataclasses").attr("make_dataclass")("Probe", py::list());
    py::object repr = probe.attr("__dict__")["__repr__"];
    return py::object(repr.attr("__code__")).release().ptr();
  }();
  return code;
}

bool is_generated_repr(PyObject* repr) {
  return repr && PyFunction_Check(repr) && PyFunction_GET_CODE(repr) == generated_repr_code();
}

// Whether setting `name` on a blank instance runs no code of the class: no
// class attribute of that name, or a plain value (a field's default), or a
// slot.
bool plain_field(PyTypeObject* type, PyObject* name) {
  PyObject* found = _PyType_Lookup(type, name);
  if (!found) return true;
  return Py_TYPE(found)->tp_descr_set == nullptr || Py_TYPE(found) == &PyMemberDescr_Type;
}

void release_fields(RecordShape& shape) {
  for (const ReprField& field : shape.fields) Py_DECREF(field.name);
  shape.fields.clear();
}

// The shape of `type`, or null when its records cannot be copied safely.
const RecordShape* shape_of(PyTypeObject* type) {
  static std::vector<RecordShape> shapes;  // kept for the process; used under the GIL
  // The shape last found, with the version tag its type had then: while the
  // tag stands (a change to the class or its bases renews it, and a tag is
  // never given twice) the checks below find it again; only the __repr__
  // function's code, which may be swapped without the class changing, is
  // looked at again.
  static std::size_t last_found = 0;
  static unsigned int last_version = 0;
  if (last_version != 0 && last_found < shapes.size()) {
    const RecordShape& last = shapes[last_found];
    if (last.type == type && (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag == last_version &&
        is_generated_repr(last.repr)) {
      return &last;
    }
  }
  if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_new != PyBaseObject_Type.tp_new ||
      type->tp_dictoffset == 0) {
    return nullptr;
  }
  PyObject* repr = _PyType_Lookup(type, name("__repr__").ptr());
  if (!is_generated_repr(repr)) return nullptr;
  const auto found = [&](std::size_t at) {
    const bool versioned = type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG;
    last_found = at;
    last_version = versioned ? type->tp_version_tag : 0;
    return &shapes[at];
  };
  for (std::size_t at = 0; at < shapes.size(); ++at) {
    if (shapes[at].type == type && shapes[at].repr == repr) return found(at);
  }
  RecordShape shape{type, repr, {}};
  try {
    py::object fields = py::module_::import("dataclasses").attr("fields")(py::handle(reinterpret_cast<PyObject*>(type)));
    for (py::handle field : fields) {
      if (!PyObject_IsTrue(field.attr("repr").ptr())) continue;
      py::str field_name = field.attr("name");
      PyObject* interned = field_name.release().ptr();
      PyUnicode_InternInPlace(&interned);
      if (!plain_field(type, interned)) {
        Py_DECREF(interned);
        release_fields(shape);
        return nullptr;
      }
      std::string label;
      Py_ssize_t size = 0;
      if (const char* utf8 = PyUnicode_AsUTF8AndSize(interned, &size)) {
        label.assign(utf8, static_cast<std::size_t>(size));
        label += '=';
      } else {
        PyErr_Clear();
      }
      shape.fields.push_back({interned, std::move(label)});
    }
  } catch (py::error_already_set&) {
    PyErr_Clear();
    release_fields(shape);
    return nullptr;
  }
  Py_INCREF(type);
  Py_INCREF(repr);
  shapes.push_back(std::move(shape));
  return found(shapes.size() - 1);
}

PyObject* snapshot(PyObject* value, int depth);

// A record's copy: its class and a copy of its attributes. Its repr is the
// record's: a blank instance of the class is given the attributes and shown
// by the class's own __repr__ (made where the repr is wanted, on the
// logger's thread, so that the caller pays only for the dict's copy).
struct RecordCopy {
  PyObject_HEAD
  PyTypeObject* type;
  PyObject* attributes;
};

void record_copy_dealloc(PyObject* self) {
  auto* copy = reinterpret_cast<RecordCopy*>(self);
  Py_XDECREF(reinterpret_cast<PyObject*>(copy->type));
  Py_XDECREF(copy->attributes);
  PyObject_Free(self);
}

PyObject* record_copy_repr(PyObject* self) {
  auto* copy = reinterpret_cast<RecordCopy*>(self);
  static PyObject* no_args = PyTuple_New(0);
  PyObject* record = copy->type->tp_new(copy->type, no_args, nullptr);
  if (!record) return nullptr;
  PyObject* shown = nullptr;
  if (PyObject_GenericSetDict(record, copy->attributes, nullptr) == 0) shown = PyObject_Repr(record);
  Py_DECREF(record);
  return shown;
}

PyTypeObject record_copy_type = [] {
  PyTypeObject type;
  std::memset(&type, 0, sizeof type);
  Py_SET_REFCNT(&type, 1);
  type.tp_name = "velmora.RecordCopy";
  type.tp_basicsize = sizeof(RecordCopy);
  type.tp_dealloc = &record_copy_dealloc;
  type.tp_repr = &record_copy_repr;
  type.tp_flags = Py_TPFLAGS_DEFAULT;  // holds no cycle: copies of plain values only
  return type;
}();

PyObject* record_snapshot(PyObject* record, int depth) {
  static const bool ready = PyType_Ready(&record_copy_type) == 0;
  if (!ready) return nullptr;
  PyObject* attributes = PyObject_GenericGetDict(record, nullptr);
  if (!attributes) return nullptr;
  PyObject* copy = PyDict_Copy(attributes);
  Py_ssize_t at = 0;
  PyObject *key, *value;
  while (copy && PyDict_Next(attributes, &at, &key, &value)) {
    PyObject* kept = snapshot(value, depth + 1);
    if (!kept || (kept != value && PyDict_SetItem(copy, key, kept) != 0)) Py_CLEAR(copy);
    Py_XDECREF(kept);
  }
  Py_DECREF(attributes);
  if (!copy) return nullptr;
  auto* made = PyObject_New(RecordCopy, &record_copy_type);
  if (!made) {
    Py_DECREF(copy);
    return nullptr;
  }
  Py_INCREF(Py_TYPE(record));
  made->type = Py_TYPE(record);
  made->attributes = copy;
  return reinterpret_cast<PyObject*>(made);
}

PyObject* snapshot(PyObject* value, int depth) {
  if (value == Py_None || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyBool_Check(value) ||
      PyFloat_CheckExact(value) || PyBytes_CheckExact(value)) {
    Py_INCREF(value);
    return value;
  }
  if (depth >= kDeepest) return nullptr;
  if (PyList_CheckExact(value) || PyTuple_CheckExact(value)) {
    const bool list = PyList_CheckExact(value);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
    PyObject* copy = list ? PyList_New(size) : PyTuple_New(size);
    if (!copy) return nullptr;
    for (Py_ssize_t i = 0; i < size; ++i) {
      // A list may be changed by what a repr runs; snapshots run none.
      PyObject* item = snapshot(PySequence_Fast_GET_ITEM(value, i), depth + 1);
      if (!item) {
        Py_DECREF(copy);
        return nullptr;
      }
      if (list) {
        PyList_SET_ITEM(copy, i, item);
      } else {
        PyTuple_SET_ITEM(copy, i, item);
      }
    }
    return copy;
  }
  if (shape_of(Py_TYPE(value))) return record_snapshot(value, depth);
  return nullptr;
}

}  // namespace

const std::vector<ReprField>* record_repr_fields(PyTypeObject* type) {
  const RecordShape* shape = shape_of(type);
  return shape ? &shape->fields : nullptr;
}

PyObject* repr_snapshot(PyObject* value) {
  PyObject* copy = snapshot(value, 0);
  if (!copy) PyErr_Clear();
  return copy;
}

}  // namespace velmora::support
