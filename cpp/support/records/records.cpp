/*
 * Declares Python record classes at run time and makes their instances without running their
 * constructors. A builder collects annotations, defaults, attributes and extra steps, creates the
 * class, passes it through dataclasses.dataclass unless told not to, and binds it in its scope. A
 * finished class is then read back for its field names, constructor and defaults, and can be asked
 * later whether it is still as it was read. Instances are filled either in any order with defaults
 * for the fields left out, or in one go from a full array of values. Python failures leave as
 * py::error_already_set.
 */
#include "support/records/records.hpp"

#include <pybind11/eval.h>

#include <cstdint>

#include "support/python/checks.hpp"
#include "support/python/names.hpp"

namespace velmora::support {

namespace {

// Module name and qualified name of a class declared inside `scope`.
std::pair<py::object, std::string> place_of(py::handle scope, const std::string& name) {
  // A scope that is no module is taken to be a class: "Inner" declared in class Outer of module m
  // gives module "m" and qualified name "Outer.Inner".
  if (PyModule_Check(scope.ptr())) {
    return {scope.attr("__name__"), name};
  }
  return {scope.attr("__module__"), scope.attr("__qualname__").cast<std::string>() + "." + name};
}

// Calls type(name, (), ns), so the class has no base but object. Members are copied after
// __module__ and __qualname__, so a member of either name would replace the value set here.
py::object new_class(py::handle scope, const std::string& name, py::dict members) {
  auto [module, qualname] = place_of(scope, name);
  // A class statement puts __module__ first, then the body in order.
  py::dict ns;
  ns["__module__"] = module;
  ns["__qualname__"] = py::str(qualname);
  for (auto item : members) ns[item.first] = item.second;
  py::object builtins_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  return builtins_type(py::str(name), py::tuple(), ns);
}

}  // namespace

RecordBuilder::RecordBuilder(py::handle scope, std::string name)
    : scope_(scope), name_(std::move(name)) {}

RecordBuilder& RecordBuilder::field(std::string name, py::object annotation,
                                    py::object default_value) {
  if (!annotation) annotation = builtin("any");
  // The name is copied here because the next line moves it away; swapping the two would store a
  // default under a moved-from name. A null default adds nothing, which leaves the field required.
  if (default_value) defaults_.emplace_back(name, std::move(default_value));
  annotations_.emplace_back(std::move(name), std::move(annotation));
  return *this;
}

RecordBuilder& RecordBuilder::text_fields(std::initializer_list<const char*> names) {
  for (const char* name : names) field(name, builtin("str"), py::str(""));
  return *this;
}

RecordBuilder& RecordBuilder::doc(std::string text) {
  doc_ = std::move(text);
  return *this;
}

RecordBuilder& RecordBuilder::plain() {
  dataclass_ = false;
  return *this;
}

RecordBuilder& RecordBuilder::attribute(std::string name, py::object value) {
  attributes_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Steps run in the order they were added, after the class exists but before dataclass decorates
// it. An __init__ set by a step therefore stays, as dataclass does not replace one that the class
// already has.
RecordBuilder& RecordBuilder::customize(std::function<void(py::object)> step) {
  steps_.push_back(std::move(step));
  return *this;
}

// The keys are fixed when this is called, so a field added afterwards is not read from the row.
// With fields a and b, b optional, {"a": 1} gives a = 1 and b = None; were b not optional, the
// KeyError would come after a had been set. Keys that are no field are ignored.
RecordBuilder& RecordBuilder::row_init(std::vector<std::string> optional) {
  std::vector<std::pair<py::str, bool>> keys;
  for (auto& [name, annotation] : annotations_) {
    bool is_optional = std::find(optional.begin(), optional.end(), name) != optional.end();
    keys.emplace_back(py::str(name), is_optional);
  }
  return customize([keys = std::move(keys)](py::object cls) {
    auto init = [keys](py::handle self, py::handle data) {
      require_exact(data, &PyDict_Type, "data");
      for (const auto& [key, is_optional] : keys) {
        // The result is borrowed, and null means either an absent key or a failed lookup, so the
        // pending error is looked at before the key counts as absent.
        PyObject* value = PyDict_GetItemWithError(data.ptr(), key.ptr());
        if (!value) {
          if (PyErr_Occurred()) throw py::error_already_set();
          if (!is_optional) {
            PyErr_SetObject(PyExc_KeyError, key.ptr());
            throw py::error_already_set();
          }
          value = Py_None;
        }
        if (PyObject_SetAttr(self.ptr(), key.ptr(), value) != 0) throw py::error_already_set();
      }
    };
    // is_method makes the function bind to the instance; a bare built-in function on a class would
    // be called without self.
    cls.attr("__init__") = py::cpp_function(init, py::name("init"), py::is_method(cls),
                                            py::arg("data"));
  });
}

py::object RecordBuilder::finish() {
  py::dict ns;
  py::dict annotations;
  for (auto& [name, annotation] : annotations_) annotations[py::str(name)] = annotation;
  ns["__annotations__"] = annotations;
  if (!doc_.empty()) ns["__doc__"] = py::str(doc_);
  for (auto& [name, value] : defaults_) ns[py::str(name)] = value;
  // Attributes come after defaults, so one with the name of a field replaces that field's default
  // before dataclass reads it.
  for (auto& [name, value] : attributes_) ns[py::str(name)] = value;

  py::object cls = new_class(scope_, name_, ns);
  for (auto& step : steps_) step(cls);
  if (dataclass_) cls = py::module_::import("dataclasses").attr("dataclass")(cls);
  // The scope gets the name last, so a class whose step or decoration failed is not bound there.
  py::setattr(scope_, name_.c_str(), cls);
  return cls;
}

namespace {

// Where the search for `name` starts in a table of `size` places (a power of two).
std::size_t first_place(PyObject* name, std::size_t size) {
  // The low four bits differ little between aligned objects and are dropped before mixing. The
  // mask works as a remainder only for a power of two: with 8 places it keeps three bits, giving 0
  // to 7.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name));
  return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 32) & (size - 1);
}

}  // namespace

// Only the class's own annotations count as fields, not those of a base, and a class without any
// raises KeyError. The names are interned so that index() can compare pointers instead of texts.
RecordType::RecordType(py::object cls) : cls_(std::move(cls)) {
  py::dict annotations = cls_.attr("__dict__")["__annotations__"];
  for (auto item : annotations) {
    py::str name = py::reinterpret_borrow<py::str>(item.first);
    // Interning may swap the pointer for an equal string that exists already, so ownership is
    // released to it and the resulting pointer is taken back.
    PyObject* interned = name.release().ptr();
    PyUnicode_InternInPlace(&interned);
    names_.push_back(py::reinterpret_steal<py::str>(interned));
  }
  std::size_t places = 4;
  while (places < 2 * names_.size()) places *= 2;
  // At least half the places stay empty, which is what ends a search: 5 names give 16 places, 2
  // names give 4. An empty place carries the field count as its position, the answer for "no such
  // field".
  places_.assign(places, {nullptr, names_.size()});
  for (std::size_t i = 0; i < names_.size(); ++i) {
    std::size_t at = first_place(names_[i].ptr(), places);
    while (places_[at].first && places_[at].first != names_[i].ptr()) at = (at + 1) & (places - 1);
    if (!places_[at].first) places_[at] = {names_[i].ptr(), i};  // a name given twice keeps its first place
  }
  const py::dict type_dict = cls_.attr("__dict__");
  // Without a constructor of its own the class leaves init_ null, and unchanged() then refuses it.
  if (!type_dict.contains("__init__")) return;
  init_ = type_dict["__init__"];
  // A Python function can be given other code or defaults while staying the same object, so both
  // are noted for unchanged(). A constructor of another sort, such as the one from row_init, is
  // compared by identity alone.
  if (PyFunction_Check(init_.ptr())) {
    // Held by the function while it is the class's constructor, which is checked first.
    init_code_ = PyFunction_GET_CODE(init_.ptr());
    init_defaults_ = PyFunction_GET_DEFAULTS(init_.ptr());
  }
  // The defaults a data class's generated constructor was made with.
  if (!type_dict.contains("__dataclass_fields__")) return;
  const py::object fields = type_dict["__dataclass_fields__"];
  const py::object missing = py::module_::import("dataclasses").attr("MISSING");
  // Collected apart and moved over only when complete: one field without a plain default, or with
  // a default factory, returns early and leaves the defaults unknown rather than partial.
  std::vector<py::object> defaults;
  for (const py::str& name : names_) {
    const py::object field = fields.attr("get")(name);
    if (field.is_none() || !py::object(field.attr("default_factory")).is(missing)) return;
    py::object value = field.attr("default");
    if (value.is(missing)) return;
    defaults.push_back(std::move(value));
  }
  defaults_ = std::move(defaults);
  defaults_known_ = true;
  // Classes above the limit get a ready dict of all defaults, which RecordFill copies for each
  // record instead of setting attributes one by one. The pointers are borrowed from names_ and
  // defaults_.
  if (names_.size() > kSharedKeysLimit) {
    std::vector<PyObject*> keys, values;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      keys.push_back(names_[i].ptr());
      values.push_back(defaults_[i].ptr());
    }
    default_fields_ = KeyedDict(keys, values);
  }
}

// The instance takes `dict` itself as its __dict__, not a copy, and __init__ is not run; whoever
// writes to the dict afterwards changes the record.
py::object instance_with_dict(py::handle cls, py::handle dict) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  py::object record;
  if (type->tp_new == PyBaseObject_Type.tp_new && type->tp_alloc && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE) &&
      !PyType_HasFeature(type, Py_TPFLAGS_IS_ABSTRACT)) {
    // object.__new__ is the allocation followed by the set-up of that table
    // (an abstract class is left to it, for its refusal); the table is left
    // out, as the instance keeps its dict from the start (the state any
    // instance reaches once its dict has been asked for).
    record = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
  } else {
    static PyObject* no_args = PyTuple_New(0);  // kept for the process
    record = py::reinterpret_steal<py::object>(type->tp_new(type, no_args, nullptr));
  }
  if (!record) throw py::error_already_set();
  if (PyObject_GenericSetDict(record.ptr(), dict.ptr(), nullptr) != 0) throw py::error_already_set();
  return record;
}

// Runs __new__ without __init__, so the instance has no attributes of its own until the caller
// sets them.
py::object RecordType::blank() const {
  auto* type = reinterpret_cast<PyTypeObject*>(cls_.ptr());
  static PyObject* no_args = PyTuple_New(0);
  PyObject* record = type->tp_new(type, no_args, nullptr);
  if (!record) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(record);
}

bool RecordType::unchanged(py::handle cls) const {
  if (!init_ || cls.ptr() != cls_.ptr()) return false;
  // Checked before the version shortcut below, because giving the function new code or defaults
  // does not alter the version of the class.
  if (init_code_) {
    auto* init = reinterpret_cast<PyFunctionObject*>(init_.ptr());
    if (init->func_code != init_code_ || init->func_defaults != init_defaults_) return false;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls_.ptr());
  // A class keeps its version until it is changed.
  if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag == unchanged_version_) return true;
  PyObject* init = _PyType_Lookup(type, velmora::support::name("__init__").ptr());  // gives the class a version when it can have one
  // Native filling goes past __init__ and __setattr__, so it matches a normal call only while the
  // constructor is the one read at the start and creation and assignment are those of object.
  if (init != init_.ptr() || type->tp_new != PyBaseObject_Type.tp_new || type->tp_setattro != PyObject_GenericSetAttr) {
    return false;
  }
  for (const py::str& field : names_) {
    PyObject* found = _PyType_Lookup(type, field.ptr());
    // A data descriptor such as a property under a field's name would catch the assignment, so
    // such a class is refused. Ordinary default values have no setter and pass.
    if (found && Py_TYPE(found)->tp_descr_set) return false;
  }
  // Remembered only when the class has a valid version; without one, the full check runs again on
  // the next call.
  if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) unchanged_version_ = type->tp_version_tag;
  return true;
}

// `from` is the position the caller expects, so fields asked for in declaration order are found
// with one comparison. Names match by pointer: an equal text that is not the interned object
// counts as no field and gives the field count.
std::size_t RecordType::index(py::handle name, std::size_t from) const {
  const std::size_t count = names_.size();
  if (from < count && names_[from].ptr() == name.ptr()) return from;
  if (places_.empty()) return count;
  const std::size_t mask = places_.size() - 1;
  for (std::size_t at = first_place(name.ptr(), places_.size());; at = (at + 1) & mask) {
    const auto& [key, position] = places_[at];
    if (key == name.ptr() || !key) return position;
  }
}

// Chooses one of three ways to fill: a real instance made by calling the class without arguments,
// a copy of the default dict, or a list of values where null means "use the default". The later
// methods tell them apart by which member is set.
RecordFill::RecordFill(const RecordType& type, py::handle cls) : type_(type) {
  if (!type.pristine(cls)) {
    record_ = py::reinterpret_borrow<py::object>(cls)();
  } else if (type.default_fields()) {
    // Every field starts at its default; the fields given replace theirs.
    fields_ = type.default_fields().copy();
    slots_ = type.default_fields().slots(fields_);
  } else {
    values_.resize(type.size());
  }
}

// Valid only while no record exists yet and `i` is below the field count; neither is checked.
// Moving next_ on lets set() find the following field at its first comparison.
void RecordFill::place(std::size_t i, py::handle value) {
  if (slots_.first) {
    replace_value(fields_.ptr(), slots_.first + i * slots_.stride, value.ptr());
  } else if (fields_) {
    type_.default_fields().put(fields_, i, value);
  } else {
    values_[i] = py::reinterpret_borrow<py::object>(value);
  }
  next_ = i + 1;
}

void RecordFill::set(py::handle name, py::handle value) {
  // Once a record exists the lookup is skipped and the field count stands for "no field", which
  // sends the value to plain assignment. An unknown name finishes the record early, so whatever is
  // set after it is assigned too.
  const std::size_t i = record_ ? type_.size() : type_.index(name, next_);
  if (i < type_.size()) {
    place(i, value);
  } else {
    // Not pristine, or a name that is no field: as an assignment would.
    if (!record_) record_ = finish();
    if (PyObject_SetAttr(record_.ptr(), name.ptr(), value.ptr()) != 0) throw py::error_already_set();
  }
}

void RecordFill::set_field(std::size_t i, py::handle value) {
  if (!record_) {
    place(i, value);
  } else if (PyObject_SetAttr(record_.ptr(), type_.name(i).ptr(), value.ptr()) != 0) {
    throw py::error_already_set();
  }
}

void RecordFill::copy(py::handle source, std::initializer_list<const char*> names) {
  for (const char* field : names) {
    const py::handle key = velmora::support::name(field);
    const py::object value = py::reinterpret_steal<py::object>(PyObject_GetAttr(source.ptr(), key.ptr()));
    if (!value) throw py::error_already_set();
    set(key, value);
  }
}

// May be called again and gives the same record each time; values set after the first call are
// assigned to that record.
py::object RecordFill::finish() {
  if (record_) return record_;
  py::object record;
  if (fields_) {
    // The raw slot addresses are dropped as the dict passes to the instance, since later changes
    // to the dict could move its storage.
    slots_ = {};
    record = instance_with_dict(type_.type(), fields_);
    fields_ = py::object();
  } else {
    record = type_.blank();
    for (std::size_t i = 0; i < type_.size(); ++i) {
      type_.set(record, i, values_[i] ? values_[i] : type_.default_value(i));
    }
    values_.clear();
  }
  record_ = record;
  return record;
}

// Needs a value for each field in declaration order; a shorter vector would be read past its end.
py::object RecordType::make(std::vector<py::object>&& values) const {
  py::object record = blank();
  for (std::size_t i = 0; i < names_.size(); ++i) set(record, i, values[i]);
  return record;
}

// Uses the generic store directly, so a __setattr__ defined on the class is not called.
void RecordType::set(py::handle record, std::size_t i, py::handle value) const {
  if (PyObject_GenericSetAttr(record.ptr(), names_[i].ptr(), value.ptr()) != 0) {
    throw py::error_already_set();
  }
}

RecordStamp::RecordStamp(const RecordType& type) : cls_(type.type()) {
  for (std::size_t i = 0; i < type.size(); ++i) names_.push_back(type.name(i));
  // The interpreter stores an attribute fastest from its own code, where it
  // learns where each name lives in the instances of the class: so the fields
  // are set by a function written once for the class, as a constructor would
  // set them, in declaration order.
  const py::object keyword = py::module_::import("keyword").attr("iskeyword");
  std::string params = "self";
  std::string body;
  for (std::size_t i = 0; i < names_.size(); ++i) {
    const std::string name = names_[i].cast<std::string>();
    // Names are pasted into source text, so one that cannot be written as an attribute, such as
    // "class", ends the set-up here. fill_ then stays null and make() assigns the fields one by
    // one.
    if (!py::bool_(names_[i].attr("isidentifier")()) || py::bool_(keyword(names_[i]))) return;
    // Parameters are numbered so that a field called "self" cannot clash. Fields price and qty
    // give fill(self, v0, v1) with self.price = v0 and self.qty = v1.
    params += ", v" + std::to_string(i);
    body += "    self." + name + " = v" + std::to_string(i) + "\n";
  }
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  py::exec(py::str("def fill(" + params + "):\n" + (body.empty() ? "    pass\n" : body)), scope);
  fill_ = scope["fill"];
}

// `values` must point to one non-null object per field, in declaration order. They are only
// borrowed; the record takes its own references as they are stored.
py::object RecordStamp::make(const py::object* values) const {
  auto* type = reinterpret_cast<PyTypeObject*>(cls_.ptr());
  static PyObject* no_args = PyTuple_New(0);
  py::object record = py::reinterpret_steal<py::object>(type->tp_new(type, no_args, nullptr));
  if (!record) throw py::error_already_set();
  const std::size_t count = names_.size();
  if (!fill_) {
    for (std::size_t i = 0; i < count; ++i) {
      if (PyObject_SetAttr(record.ptr(), names_[i].ptr(), values[i].ptr()) != 0) throw py::error_already_set();
    }
    return record;
  }
  // Room for the record and 32 fields without a heap allocation; from 33 fields on the vector is
  // used.
  PyObject* small[33];
  std::vector<PyObject*> large;
  PyObject** args = small;
  if (count + 1 > std::size(small)) {
    large.resize(count + 1);
    args = large.data();
  }
  args[0] = record.ptr();
  for (std::size_t i = 0; i < count; ++i) args[i + 1] = values[i].ptr();
  PyObject* done = PyObject_Vectorcall(fill_.ptr(), args, count + 1, nullptr);
  if (!done) throw py::error_already_set();
  Py_DECREF(done);
  return record;
}

// None of the three fields has a default, so the generated constructor requires them all.
py::object declare_response(py::handle scope, const char* name, const char* doc, py::handle data_type) {
  return RecordBuilder(scope, name)
      .doc(doc)
      .field("ok", builtin("bool"))
      .field("error", builtin("str"))
      .field("data", py::reinterpret_borrow<py::object>(data_type))
      .finish();
}

py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }

py::set text_set(std::initializer_list<const char*> texts) {
  py::set set;
  for (const char* text : texts) set.add(py::str(text));
  return set;
}

// Makes a plain class that only holds values: no annotations and no dataclass step. A member
// listed twice keeps its last value, and one named __doc__ replaces `doc`.
py::object declare_namespace(py::handle scope, const std::string& name,
                             const std::vector<std::pair<std::string, py::object>>& members,
                             const std::string& doc) {
  py::dict ns;
  if (!doc.empty()) ns["__doc__"] = py::str(doc);
  for (const auto& [member, value] : members) ns[py::str(member)] = value;
  py::object cls = new_class(scope, name, ns);
  py::setattr(scope, name.c_str(), cls);
  return cls;
}

}  // namespace velmora::support
