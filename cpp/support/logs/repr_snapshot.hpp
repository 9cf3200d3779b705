// Copies of values whose repr, made later on another thread, is the repr the
// value has now.
#pragma once
#include <Python.h>

#include <string>
#include <vector>

namespace velmora::support {

// A new reference to an object that no other code holds or changes and
// whose repr is `value`'s repr at this moment, or null (no error set) when
// no cheap copy is known to give that. Covered: None, bool, int, float,
// str, bytes (exact types: immutable, reprs of their own); lists and tuples
// of covered values; and data-class records with the generated __repr__,
// plain attribute access and object's own __new__, whose repr fields hold
// covered values. Anything else (a script's own __repr__, a dict, a mutable
// object of unknown kind, nesting deeper than a few levels) gives null.
// Needs the GIL.
PyObject* repr_snapshot(PyObject* value);

}  // namespace velmora::support

namespace velmora::support {

// A field that the generated data-class __repr__ shows: its name (interned)
// and what the repr writes before its value, "<name>=" as UTF-8 (empty for
// a name with no UTF-8 form).
struct ReprField {
  PyObject* name;
  std::string label;
};

// The fields that the generated data-class __repr__ of `type` shows, in its
// order; null when `type`'s records are not plain data-class records (see
// repr_snapshot). Kept for the process. Needs the GIL.
const std::vector<ReprField>* record_repr_fields(PyTypeObject* type);

}  // namespace velmora::support
