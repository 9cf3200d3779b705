#include "support/orders/request.hpp"

#include <cstdio>
#include <string>

#include "support/records/field_lists.hpp"
#include "support/python/names.hpp"
#include "support/records/records.hpp"

namespace velmora::support {

namespace {

// The value's text form: the value for a text, str(value) otherwise.
py::object text_form(py::handle value) {
  if (PyUnicode_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
  return owned(PyObject_Str(value.ptr()));
}

bool is_control(Py_UCS4 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void refuse_control_characters(PyObject* text, const char* field) {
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

py::object default_value(const RequestField& field, py::handle logic) {
  // Texts and numbers are immutable: the same objects serve every request.
  switch (field.kind) {
    case RequestField::Default::empty_text: return py::reinterpret_borrow<py::object>(name(""));
    case RequestField::Default::zero: {
      static PyObject* zero = PyLong_FromLong(0);  // kept for the process
      return py::reinterpret_borrow<py::object>(zero);
    }
    case RequestField::Default::text: return py::reinterpret_borrow<py::object>(name(field.value));
    // The layout lives as long as the process, so its texts can key interned names.
    case RequestField::Default::constant: return logic.attr(name(field.value));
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

}  // namespace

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
  return record.finish();
}

py::bytes request_body(py::handle request, const RequestLayout& layout) {
  std::string body;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const py::object text = text_form(owned(PyObject_GetAttr(request.ptr(), layout.keys[i])));
    refuse_control_characters(text.ptr(), layout.fields[i].name);
    body += request_utf8(text.ptr());
    body += '\x01';
  }
  return py::bytes(body);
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
