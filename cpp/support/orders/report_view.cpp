#include "support/orders/report_view.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/python/names.hpp"
#include "support/records/field_lists.hpp"

namespace velmora::support {

namespace {

std::size_t find_position(const ReportLayout& layout, const char* field) {
  PyObject* key = name(field).ptr();
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    if (layout.fields[i].key == key) return i;
  }
  throw std::logic_error(std::string(layout.name) + " has no field " + field);
}

// The rules ask for a dozen fields of every report, by the same literals:
// each (layout, literal) found once, then remembered by their addresses.
// Read and written under the GIL.
std::size_t position_of(const ReportLayout& layout, const char* field) {
  struct Slot {
    const ReportLayout* layout;
    const char* field;
    std::size_t position;
  };
  static Slot slots[256];  // zero-initialised, kept for the process
  const auto mixed = (reinterpret_cast<std::uintptr_t>(field) ^ (reinterpret_cast<std::uintptr_t>(&layout) >> 4)) *
                     0x9E3779B97F4A7C15ull;
  Slot& slot = slots[mixed >> 56];
  if (slot.field == field && slot.layout == &layout) return slot.position;
  const std::size_t position = find_position(layout, field);
  slot = {&layout, field, position};
  return position;
}

struct RegisteredReader {
  PyObject* cls;
  PyObject* method_name;
  PyObject* method;
  ReportKind kind;
  ReportReader reader;
};

// Kept for the process: module classes are never unloaded.
std::vector<RegisteredReader>& readers() {
  static auto* all = new std::vector<RegisteredReader>();
  return *all;
}

}  // namespace

ReportView::ReportView(ReportKind kind, py::handle record) : layout_(&report_layout(kind)), record_(record) {
  if (layout_->fields.size() > kMostFields) throw std::logic_error("report layout too large for a view");
}

ReportView ReportView::of_fields(ReportKind kind, py::handle fields) {
  ReportView view(report_layout(kind));
  if (view.layout_->fields.size() > kMostFields) throw std::logic_error("report layout too large for a view");
  const ListSource source(fields.ptr());
  for (std::size_t i = 0; i < view.layout_->fields.size(); ++i) {
    const ListedField& field = view.layout_->fields[i];
    view.values_[i] = source.read(static_cast<std::size_t>(field.position), field.conversion);
  }
  return view;
}

const py::object& ReportView::get(const char* field) const {
  const std::size_t at = position_of(*layout_, field);
  py::object& value = values_[at];
  if (!value) value = owned(PyObject_GetAttr(record_.ptr(), layout_->fields[at].key));
  return value;
}

void register_report_reader(py::handle cls, const char* method, ReportKind kind, ReportReader reader) {
  PyObject* key = name(method).ptr();
  PyObject* function = PyObject_GetAttr(cls.ptr(), name("__dict__").ptr());
  if (!function) throw py::error_already_set();
  const py::object own = py::reinterpret_steal<py::object>(function);
  PyObject* held = PyObject_GetItem(own.ptr(), key);
  if (!held) throw py::error_already_set();
  readers().push_back({py::handle(cls).inc_ref().ptr(), key, held, kind, reader});
}

void define_report_method(py::handle cls, const char* method, ReportKind kind, ReportReader reader) {
  cls.attr(method) = py::cpp_function(
      [kind, reader](py::handle self, py::handle obj, py::handle seq) { return reader(self, ReportView(kind, obj), seq); },
      py::name(method), py::is_method(cls), py::arg("obj"), py::arg("seq"));
  register_report_reader(cls, method, kind, reader);
}

ReportReader registered_reader(py::handle logic, const char* method, ReportKind kind) {
  PyTypeObject* type = Py_TYPE(logic.ptr());
  if (!Py_IS_TYPE(reinterpret_cast<PyObject*>(type), &PyType_Type)) return nullptr;
  if (type->tp_getattro != PyObject_GenericGetAttr) return nullptr;
  PyObject* key = name(method).ptr();
  for (const RegisteredReader& entry : readers()) {
    if (entry.cls != reinterpret_cast<PyObject*>(type) || entry.method_name != key || entry.kind != kind) continue;
    PyObject* held = PyDict_GetItemWithError(type->tp_dict, key);
    if (held != entry.method) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return nullptr;
    }
    PyObject** own = _PyObject_GetDictPtr(logic.ptr());
    if (own && *own) {
      PyObject* shadow = PyDict_GetItemWithError(*own, key);
      if (shadow || PyErr_Occurred()) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return nullptr;
      }
    }
    return entry.reader;
  }
  return nullptr;
}

}  // namespace velmora::support
