#include "support/orders/request.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/logs/repr_text.hpp"
#include "support/records/field_lists.hpp"
#include "support/python/methods.hpp"
#include "support/python/names.hpp"
#include "support/records/records.hpp"
#include "support/orders/vocabulary.hpp"

namespace velmora::support {

namespace {

// The value's text form: the value for a text, str(value) otherwise.
py::object text_form(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return owned(PyObject_Str(value.ptr()));
}

bool is_control(Py_UCS4 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void refuse_control_characters(PyObject* text, const char* field) {
  if (PyUnicode_IS_ASCII(text)) {
    // The common case, byte by byte: only a control character sends it on.
    const auto* bytes = static_cast<const unsigned char*>(PyUnicode_DATA(text));
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    Py_ssize_t i = 0;
    while (i < length && bytes[i] >= 0x20 && bytes[i] != 0x7F) ++i;
    if (i == length) return;
  }
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (is_control(c)) {
      // The interpreter's own formatting knows no %X (before 3.12): the code
      // point is written here.
      char code[8];
      std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
      throw py::value_error(std::string("order request field '") + field +
                            "' holds the control character U+" + code + "; refused");
    }
  }
}

std::string_view request_utf8(PyObject* text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
  if (!utf8) throw py::error_already_set();
  return {utf8, static_cast<std::size_t>(size)};
}

// One field of the frame body: its text form and the separator.
void append_body_field(TextBuffer& body, py::handle value, const RequestField& field) {
  PyObject* v = value.ptr();
  if (PyUnicode_CheckExact(v) && PyUnicode_IS_ASCII(v)) {
    // The common case, a plain ASCII text: its bytes are its UTF-8, copied
    // whole once no control character is found (else refused below).
    const auto* bytes = static_cast<const unsigned char*>(PyUnicode_DATA(v));
    const Py_ssize_t length = PyUnicode_GET_LENGTH(v);
    Py_ssize_t i = 0;
    while (i < length && bytes[i] >= 0x20 && bytes[i] != 0x7F) ++i;
    if (i == length) {
      body.put(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
      body.put('\x01');
      return;
    }
  }
  // Digits, a sign, a point and an exponent hold no control character.
  if (!append_number(body, v)) {
    const py::object text = text_form(value);
    refuse_control_characters(text.ptr(), field.name);
    body.put(request_utf8(text.ptr()));
  }
  body.put('\x01');
}

py::object default_value(const RequestField& field, py::handle logic) {
  // Texts and numbers are immutable: the same objects serve every request.
  switch (field.kind) {
    case RequestField::Default::empty_text: {
      static const py::handle empty = name("");
      return py::reinterpret_borrow<py::object>(empty);
    }
    case RequestField::Default::zero: {
      static PyObject* zero = PyLong_FromLong(0);  // kept for the process
      return py::reinterpret_borrow<py::object>(zero);
    }
    case RequestField::Default::text: return py::reinterpret_borrow<py::object>(name(field.value));
    // The layout lives as long as the process, so its texts can key interned names.
    case RequestField::Default::constant: return class_attribute(logic, name(field.value));
  }
  return py::none();
}

void set_defaults(py::handle self, py::handle cls, py::handle logic, const RequestLayout& layout) {
  const std::size_t count = layout.fields.size();
  if (count > kSharedKeysLimit && Py_TYPE(self.ptr()) == reinterpret_cast<PyTypeObject*>(cls.ptr())) {
    // A larger request keeps its fields in a dict of its own: made at its
    // final size and merged in at once, instead of growing field by field.
    const py::object defaults = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)));
    if (!defaults) throw py::error_already_set();
    for (std::size_t i = 0; i < count; ++i) {
      if (PyDict_SetItem(defaults.ptr(), layout.keys[i], default_value(layout.fields[i], logic).ptr()) != 0) {
        throw py::error_already_set();
      }
    }
    const py::object own = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!own || PyDict_Update(own.ptr(), defaults.ptr()) != 0) throw py::error_already_set();
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const py::object value = default_value(layout.fields[i], logic);
    if (PyObject_SetAttr(self.ptr(), layout.keys[i], value.ptr()) != 0) throw py::error_already_set();
  }
}

// Whether `cls` is the declared request class as it was declared
// (RecordType::unchanged: its own constructor, object's __new__ and
// __setattr__, no field taken over by a setter).
bool pristine_request_class(const RequestLayout& layout, py::handle cls) {
  return layout.declared && layout.declared->unchanged(cls);
}

// A new instance with its fields as its constructor and the assignments
// would have left them: in field order, each once.
py::object make_request(py::handle cls, const RequestLayout& layout, const std::vector<py::object>& values) {
  const std::size_t count = layout.fields.size();
  if (count <= kSharedKeysLimit) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    static PyObject* no_args = PyTuple_New(0);  // kept for the process
    py::object record = py::reinterpret_steal<py::object>(type->tp_new(type, no_args, nullptr));
    if (!record) throw py::error_already_set();
    for (std::size_t i = 0; i < count; ++i) {
      if (PyObject_GenericSetAttr(record.ptr(), layout.keys[i], values[i].ptr()) != 0) throw py::error_already_set();
    }
    return record;
  }
  const py::object dict = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)));
  if (!dict) throw py::error_already_set();
  for (std::size_t i = 0; i < count; ++i) {
    if (PyDict_SetItem(dict.ptr(), layout.keys[i], values[i].ptr()) != 0) throw py::error_already_set();
  }
  return instance_with_dict(cls, dict);
}

// The version of the logic class `scope` while its constants can be
// remembered by it: a plain class (the interpreter's own metaclass) that has
// a version; 0 otherwise. A change to the class or to a base gives it a new
// version.
unsigned int scope_version(PyObject* scope) {
  if (!Py_IS_TYPE(scope, &PyType_Type)) return 0;
  auto* type = reinterpret_cast<PyTypeObject*>(scope);
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) {
    _PyType_Lookup(type, name("__init__").ptr());  // gives the class a version when it can have one
  }
  return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

// The defaults read last, while the logic class is as it was then.
const std::vector<PyObject*>* unchanged_defaults(const RequestLayout& layout) {
  if (layout.defaults.empty()) return nullptr;
  const unsigned int version = scope_version(layout.scope);
  return version != 0 && version == layout.defaults_version ? &layout.defaults : nullptr;
}

// Notes `values`, the defaults just read, when reading them again would give
// the same objects while the class keeps its version: each constant is the
// class's (or a base's) own attribute, no descriptor, and no attribute of
// the metaclass comes before it.
void remember_defaults(const RequestLayout& layout, const std::vector<py::object>& values) {
  const unsigned int version = scope_version(layout.scope);
  if (version == 0) return;
  auto* type = reinterpret_cast<PyTypeObject*>(layout.scope);
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (layout.fields[i].kind != RequestField::Default::constant) continue;
    const py::handle key = name(layout.fields[i].value);
    PyObject* found = _PyType_Lookup(type, key.ptr());
    if (found != values[i].ptr() || Py_TYPE(found)->tp_descr_get || _PyType_Lookup(&PyType_Type, key.ptr())) return;
  }
  std::vector<PyObject*> defaults;
  for (const py::object& value : values) defaults.push_back(Py_NewRef(value.ptr()));
  // In place before the old ones go: letting one go may run code.
  layout.defaults.swap(defaults);
  layout.defaults_version = version;
  for (PyObject* before : defaults) Py_DECREF(before);
}

}  // namespace

RequestFill::RequestFill(const RequestLayout& layout, py::handle cls)
    : layout_(layout), cls_(cls) {
  if (!pristine_request_class(layout, cls)) {
    record_ = py::reinterpret_borrow<py::object>(cls)();
    return;
  }
  values_.reserve(layout.fields.size());
  if (const std::vector<PyObject*>* defaults = unchanged_defaults(layout)) {
    for (PyObject* value : *defaults) values_.push_back(py::reinterpret_borrow<py::object>(value));
    return;
  }
  for (const RequestField& field : layout.fields) values_.push_back(default_value(field, layout.scope));
  remember_defaults(layout, values_);
}

void RequestFill::set(py::handle field, py::handle value) {
  if (!record_) {
    // Fields are set mostly in wire order: the search starts after the last.
    const std::size_t count = layout_.keys.size();
    for (std::size_t step = 0, i = next_ < count ? next_ : 0; step < count; ++step, i = i + 1 < count ? i + 1 : 0) {
      if (layout_.keys[i] == field.ptr()) {
        values_[i] = py::reinterpret_borrow<py::object>(value);
        next_ = i + 1;
        return;
      }
    }
    record_ = finish();  // a name that is no field: as an assignment would
  }
  if (PyObject_SetAttr(record_.ptr(), field.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

RequestValues RequestFill::take() {
  if (record_) throw std::logic_error("RequestFill::take: the request record is made already");
  RequestValues request{&layout_, std::move(values_)};
  values_.clear();
  return request;
}

void RequestFill::copy(py::handle source, std::initializer_list<const char*> names) {
  for (const char* field : names) {
    const py::handle key = name(field);
    set(key, owned(PyObject_GetAttr(source.ptr(), key.ptr())));
  }
}

py::object RequestFill::finish() {
  if (record_) return record_;
  py::object record = make_request(cls_, layout_, values_);
  values_.clear();
  record_ = record;
  return record;
}

const RequestLayout* make_request_layout(std::vector<RequestField> fields) {
  auto* layout = new RequestLayout{std::move(fields), {}};  // lives as long as the process
  for (const RequestField& field : layout->fields) layout->keys.push_back(interned_name(field.name));
  return layout;
}

py::object declare_request_record(py::handle logic, const char* name, const RequestLayout* layout) {
  RecordBuilder record(logic, name);
  record.plain();
  for (const RequestField& field : layout->fields) record.field(field.name);
  py::handle scope = logic;  // the class outlives its nested record
  record.customize([scope, layout](py::object cls) {
    py::handle declared = cls;  // lives as long as the process, as its scope
    auto init = [declared, scope, layout](py::handle self) { set_defaults(self, declared, scope, *layout); };
    cls.attr("__init__") = py::cpp_function(init, py::name("init"), py::is_method(cls));
  });
  py::object cls = record.finish();
  // Kept for the process: a constructor put in place later never takes the
  // address of the one compared with.
  layout->declared = new RecordType(cls);
  layout->scope = scope.inc_ref().ptr();
  return cls;
}

void publish_request_layout(py::module_ module, const RequestLayout* layout) {
  // The capsule's name must outlive it: kept for the process.
  const auto* capsule_name = new std::string(py::str(module.attr("__name__")).cast<std::string>() + "._request_layout");
  PyObject* capsule = PyCapsule_New(const_cast<RequestLayout*>(layout), capsule_name->c_str(), nullptr);
  if (!capsule) throw py::error_already_set();
  module.attr("_request_layout") = py::reinterpret_steal<py::object>(capsule);
}

void publish_order_send(py::handle logic_class, const RequestLayout* layout, OrderSendStep step) {
  auto* type = reinterpret_cast<PyTypeObject*>(logic_class.ptr());
  // Kept for the process, as the layout: a method put in place later never
  // takes the address of one compared with.
  const auto held = [type](const char* method) {
    PyObject* found = _PyType_Lookup(type, name(method).ptr());
    if (!found) throw std::logic_error(std::string("publish_order_send: the class has no ") + method);
    return Py_NewRef(found);
  };
  layout->order_send = held("order_send");
  layout->getseq = held("getseq");
  layout->convert_to_bytes = held("convert_to_bytes");
  layout->logic_class = logic_class.inc_ref().ptr();
  layout->send_step = step;
}

bool draws_natively(const RequestLayout& layout, py::handle logic) {
  return finds_method(logic, name("getseq"), layout.getseq);
}

bool converts_natively(const RequestLayout& layout, py::handle logic) {
  return finds_method(logic, name("convert_to_bytes"), layout.convert_to_bytes);
}

OrderSendStep native_order_send(const RequestLayout& layout, py::handle logic) {
  if (!layout.send_step || reinterpret_cast<PyObject*>(Py_TYPE(logic.ptr())) != layout.logic_class) return nullptr;
  if (!finds_method(logic, name("order_send"), layout.order_send) || !draws_natively(layout, logic) ||
      !converts_natively(layout, logic)) {
    return nullptr;
  }
  return layout.send_step;
}

const RequestLayout& imported_request_layout(const char* module_name) {
  static std::vector<std::pair<const char*, const RequestLayout*>> imported;  // used under the GIL
  for (const auto& [known, layout] : imported) {
    if (known == module_name) return *layout;
  }
  const std::string capsule_name = std::string(module_name) + "._request_layout";
  void* layout = PyCapsule_Import(capsule_name.c_str(), 0);
  if (!layout) throw py::error_already_set();
  imported.emplace_back(module_name, static_cast<const RequestLayout*>(layout));
  return *imported.back().second;
}

py::bytes request_body(py::handle request, const RequestLayout& layout) {
  TextBuffer body;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    append_body_field(body, owned(PyObject_GetAttr(request.ptr(), layout.keys[i])), layout.fields[i]);
  }
  return py::bytes(body.data(), body.size());
}

py::bytes request_body(const RequestValues& request) {
  TextBuffer body;
  for (std::size_t i = 0; i < request.values.size(); ++i) {
    append_body_field(body, request.values[i], request.layout->fields[i]);
  }
  return py::bytes(body.data(), body.size());
}

py::handle RequestValues::operator[](py::handle field) const {
  // Fields are read mostly in layout order: the search starts after the last.
  const std::vector<PyObject*>& keys = layout->keys;
  const std::size_t count = keys.size();
  for (std::size_t step = 0, i = next < count ? next : 0; step < count; ++step, i = i + 1 < count ? i + 1 : 0) {
    if (keys[i] == field.ptr()) {
      next = i + 1;
      return values[i];
    }
  }
  throw std::logic_error("RequestValues: no such field");
}

namespace {

// Where the fields of one copy_to list sit in the request and in the record,
// worked out once per list, request layout and record type.
struct CopyPlan {
  const RequestLayout* layout;
  const RecordType* type;
  std::vector<const char*> names;
  std::vector<std::pair<std::size_t, std::size_t>> positions;  // (request, record); record size(): no field
};

const CopyPlan& copy_plan(const RequestLayout& layout, const RecordType& type,
                          std::initializer_list<const char*> names) {
  static std::vector<CopyPlan*> plans;  // kept for the process; used under the GIL
  for (const CopyPlan* plan : plans) {
    if (plan->layout == &layout && plan->type == &type &&
        std::equal(plan->names.begin(), plan->names.end(), names.begin(), names.end())) {
      return *plan;
    }
  }
  auto* plan = new CopyPlan{&layout, &type, std::vector<const char*>(names), {}};
  for (const char* field : names) {
    const py::handle key = name(field);
    const auto at = std::find(layout.keys.begin(), layout.keys.end(), key.ptr());
    if (at == layout.keys.end()) {
      delete plan;
      throw std::logic_error(std::string("copy_to: no request field ") + field);
    }
    plan->positions.emplace_back(static_cast<std::size_t>(at - layout.keys.begin()), type.index(key));
  }
  plans.push_back(plan);
  return *plan;
}

}  // namespace

void RequestValues::copy_to(RecordFill& record, std::initializer_list<const char*> names) const {
  const CopyPlan& plan = copy_plan(*layout, record.type(), names);
  const std::size_t fields = record.type().size();
  for (std::size_t i = 0; i < plan.positions.size(); ++i) {
    const auto [from, to] = plan.positions[i];
    if (to < fields) {
      record.set_field(to, values[from]);
    } else {
      record.set(name(plan.names[i]), values[from]);  // no field of the record: as an assignment would
    }
  }
}

RequestValues read_request(py::handle request, const RequestLayout& layout) {
  RequestValues values{&layout, {}};
  values.values.reserve(layout.keys.size());
  for (PyObject* key : layout.keys) values.values.push_back(owned(PyObject_GetAttr(request.ptr(), key)));
  return values;
}

py::str signing_text(py::handle request, const RequestLayout& layout) {
  py::list parts;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (!layout.fields[i].signed_) continue;
    parts.append(text_form(owned(PyObject_GetAttr(request.ptr(), layout.keys[i]))));
    parts.append(py::str(" "));
  }
  return py::str("").attr("join")(parts);
}

}  // namespace velmora::support
