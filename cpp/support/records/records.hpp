// The one way a module declares a record class.
//
// Records behave exactly as Python data classes: the class is built at module
// init with its annotations and defaults and then handed to the real
// `dataclasses.dataclass`, so __init__, __repr__, __eq__, the missing hash,
// fields() and asdict() are the interpreter's own. A "plain" record is the
// same declaration without the decorator (identity equality, default repr).
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/records/keyed_dict.hpp"

namespace velmora::support {
namespace py = pybind11;

class RecordBuilder {
 public:
  // `scope` is the module or the enclosing class the record is declared in;
  // the record is set as its attribute under `name`.
  RecordBuilder(py::handle scope, std::string name);

  // A field; `annotation` defaults to the builtin `any` (no type enforced);
  // a null `default_value` means the field is required.
  RecordBuilder& field(std::string name, py::object annotation = {},
                       py::object default_value = {});
  // Text fields (`str`) whose default is the empty text.
  RecordBuilder& text_fields(std::initializer_list<const char*> names);
  RecordBuilder& doc(std::string text);
  // Plain-class twin: same fields and constructor, no data-class behaviour.
  RecordBuilder& plain();
  // Class attribute that is not a field (registries, constants).
  RecordBuilder& attribute(std::string name, py::object value);
  // Runs on the new class before it is decorated, e.g. to install an
  // __init__ of its own (the decorator keeps a constructor the class has).
  // A native __init__ must not be *named* "__init__": pybind11 would take it
  // for the constructor of one of its own classes.
  RecordBuilder& customize(std::function<void(py::object cls)> step);
  // __init__(self, data): `data` must be exactly a dict; each field is read
  // by plain indexing in declaration order and set right after its read.
  // `optional` fields are read with dict.get (None when absent).
  RecordBuilder& row_init(std::vector<std::string> optional = {});
  py::object finish();

 private:
  py::handle scope_;
  std::string name_;
  std::string doc_;
  bool dataclass_ = true;
  std::vector<std::pair<std::string, py::object>> annotations_;
  std::vector<std::pair<std::string, py::object>> defaults_;
  std::vector<std::pair<std::string, py::object>> attributes_;
  std::vector<std::function<void(py::object)>> steps_;
};

// The most attribute names the interpreter keeps in a key table shared by the
// instances of a class; a record with more fields has a dict of its own, which
// grows (and is copied) step by step when its fields are set one at a time.
// Hot paths give such records their dict at its final size instead.
inline constexpr std::size_t kSharedKeysLimit = 30;

// A new instance of `cls`, made as object() makes one without running
// __init__, whose attributes are `dict` itself (exactly a dict). Its
// attributes start in that dict, not in the per-instance table the
// interpreter would otherwise set up first only to give it up for the dict.
// Needs the GIL.
py::object instance_with_dict(py::handle cls, py::handle dict);

// Fills records from C++ on hot paths without running __init__.
class RecordType {
 public:
  RecordType() = default;
  // Field names in declaration order, taken from the class annotations.
  explicit RecordType(py::object cls);

  const py::object& type() const { return cls_; }
  std::size_t size() const { return names_.size(); }
  const py::str& name(std::size_t i) const { return names_[i]; }
  // The default of field i of a pristine class.
  const py::object& default_value(std::size_t i) const { return defaults_[i]; }
  // For a class of more than thirty fields with a default for each: its
  // fields with their defaults, in order (empty otherwise).
  const KeyedDict& default_fields() const { return default_fields_; }

  // A new instance with no attributes set.
  py::object blank() const;
  // Whether `cls` is this class as declared: its own constructor (the same
  // function, with the same code and defaults), object's __new__ and
  // __setattr__, and no field name taken over by a class attribute with a
  // setter. Then a record filled natively, field by field as the
  // constructor would set them, is the record `cls(...)` makes. Checked
  // again only when the class has changed since (a new version).
  bool unchanged(py::handle cls) const;
  // unchanged(), for a data class with a plain default for every field:
  // then RecordFill can make its records without running that constructor.
  bool pristine(py::handle cls) const { return defaults_known_ && unchanged(cls); }
  // The position of the field `name` (an interned text), or size(). Fills
  // name their fields mostly in declaration order: the field at `from` is
  // tried first, then a table by the names' addresses.
  std::size_t index(py::handle name, std::size_t from = 0) const;
  // A new instance with field i set to values[i]; values.size() must equal size().
  py::object make(std::vector<py::object>&& values) const;
  // Sets field i of an instance made by blank().
  void set(py::handle record, std::size_t i, py::handle value) const;

 private:
  py::object cls_;
  std::vector<py::str> names_;
  // Positions by the address of the name, open addressing; size() marks a
  // free place. A power of two, at least twice the fields.
  std::vector<std::pair<PyObject*, std::size_t>> places_;
  std::vector<py::object> defaults_;  // every field's default, or empty
  bool defaults_known_ = false;       // whether defaults_ holds one for every field
  py::object init_;                   // the constructor as declared
  // What a constructor written in Python runs and fills in its parameters
  // with: a change to them leaves the class's version as it was.
  PyObject* init_code_ = nullptr;
  PyObject* init_defaults_ = nullptr;
  mutable unsigned int unchanged_version_ = 0;  // the class's version when last found unchanged
  KeyedDict default_fields_;
};

// A record made as `cls()` followed by assignments to some of its fields,
// in one step when `cls` is pristine (see RecordType): each field is set once,
// and a record of more than thirty fields gets its dict at its final size at
// once (the interpreter shares no key table beyond thirty, so such a dict
// would otherwise grow step by step). Otherwise it is exactly the call and
// the assignments. Needs the GIL.
class RecordFill {
 public:
  RecordFill(const RecordType& type, py::handle cls);
  // record.<name> = value; `name` is an interned text (support/python/names.hpp).
  void set(py::handle name, py::handle value);
  // record.<name> = source.<name> for each of `names` (string literals).
  void copy(py::handle source, std::initializer_list<const char*> names);
  // record.<field i of the type> = value.
  void set_field(std::size_t i, py::handle value);
  const RecordType& type() const { return type_; }
  py::object finish();

 private:
  // Field i of the record to be made takes `value`.
  void place(std::size_t i, py::handle value);

  const RecordType& type_;
  py::object record_;               // made by the call, when not pristine
  py::object fields_;               // the dict of a larger record, filled as its fields are set
  KeyedDict::Slots slots_;          // where its values sit, when known
  std::vector<py::object> values_;  // otherwise by field position, null for the default
  std::size_t next_ = 0;            // the position after the field set last
};

// Makes records of one class with all their fields set in one call, for
// the hot paths that build many: each field is assigned as the class's own
// constructor would assign it, in declaration order, but by one small Python
// function written for the class once, whose stores the interpreter
// specialises (a C attribute store looks every name up anew). The instance
// is made without running __init__. Needs the GIL.
class RecordStamp {
 public:
  RecordStamp() = default;
  explicit RecordStamp(const RecordType& type);

  std::size_t size() const { return names_.size(); }
  // A new instance whose field i is values[i] (size() values, none null).
  py::object make(const py::object* values) const;

 private:
  py::object cls_;
  std::vector<py::str> names_;
  py::object fill_;  // fill(self, v0, v1, ...); none when a name is no identifier
};

// A result record: the data class `name` with the required fields ok (bool),
// error (str) and data (declared as `data_type`); `doc` may be empty.
py::object declare_response(py::handle scope, const char* name, const char* doc, py::handle data_type);

// A builtin by name, for annotations: builtin("str"), builtin("any").
py::object builtin(const char* name);

// A plain class used as a namespace of constants, members in the given order.
py::object declare_namespace(py::handle scope, const std::string& name,
                             const std::vector<std::pair<std::string, py::object>>& members,
                             const std::string& doc = {});
// A set of the given texts: a namespace member that names several codes.
py::set text_set(std::initializer_list<const char*> texts);

}  // namespace velmora::support
