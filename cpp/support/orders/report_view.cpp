/*
 * Reads the fields of an order report by their place in its layout, and finds the native reader
 * registered for a logic's method. get() turns a field name into a layout position through a table
 * kept for the process, and at() returns the value held there, making it first from the record or
 * from pending frame bytes if needed. define_report_method joins the two halves: the Python method
 * it installs runs the reader over a record view, and registered_reader later gives a caller that
 * same reader to run on a view of its own.
 */
#include "support/orders/report_view.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/python/address_table.hpp"
#include "support/python/methods.hpp"
#include "support/python/names.hpp"
#include "support/orders/service.hpp"
#include "support/orders/state.hpp"
#include "support/records/field_lists.hpp"
#include "support/wire/numbers.hpp"

namespace velmora::support {

namespace {

std::size_t find_position(const ReportLayout& layout, const char* field) {
  PyObject* key = name(field).ptr();
  // Keys are compared by address, not by text, so a match needs name() to give the very object the
  // layout holds.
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
  static Slot slots[1024];  // the pairs are a few hundred at most
  Slot* slot = address_slot(
      slots, field, &layout, [&](const Slot& at) { return at.field == field && at.layout == &layout; },
      [](const Slot& at) { return !at.field; });
  // A filled slot answers at once. An empty one is filled below, after the search has succeeded,
  // so an unknown field throws each time and is never remembered. With no slot at all the search
  // still gives the answer, only without being remembered.
  if (slot && slot->field) return slot->position;
  const std::size_t position = find_position(layout, field);
  if (slot) *slot = {&layout, field, position};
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
  view.read_fields(fields);
  return view;
}

void ReportView::read_fields(py::handle fields) {
  // The private constructor behind of_fields checks no size, so the limit is enforced here, before
  // values_ is written.
  if (layout_->fields.size() > kMostFields) throw std::logic_error("report layout too large for a view");
  const ListSource source(fields.ptr());
  for (std::size_t i = 0; i < layout_->fields.size(); ++i) {
    const ListedField& field = layout_->fields[i];
    // Two numberings meet here: i is the field's place in the layout and in values_,
    // field.position its index in the list.
    values_[i] = source.read(static_cast<std::size_t>(field.position), field.conversion);
  }
}

namespace {

// Tests eight bytes at a time for a set high bit, then the rest singly: 11 bytes take one word and
// three single steps. Empty input counts as ASCII.
bool all_ascii(std::string_view bytes) {
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, since the bytes may start at any alignment.
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (bytes[i] & 0x80) return false;
  }
  return true;
}

// One field as ListSource reads the same text from a list: the numbers and
// the stripped text of an ASCII part made from its bytes (its UTF-8 form),
// anything else through ListSource itself.
py::object read_part(const order_client::ServiceFrame& frame, std::size_t position, std::string_view bytes,
                     Conversion conversion) {
  const bool ascii = all_ascii(bytes);
  const bool number = conversion == Conversion::common_float || conversion == Conversion::common_number;
  if (ascii && number && common_parsers_native()) {
    return conversion == Conversion::common_float ? owned(PyFloat_FromDouble(parse_float(bytes)))
                                                  : owned(PyLong_FromLongLong(parse_number(bytes)));
  }
  py::object text = frame.part_text(position, bytes, ascii);
  if (conversion == Conversion::text) return text;
  if (conversion == Conversion::stripped_text && PyUnicode_CheckExact(text.ptr())) return stripped_text(text);
  const py::list one(1);
  // PyList_SET_ITEM takes over the reference, hence release(); the list then frees the text.
  PyList_SET_ITEM(one.ptr(), 0, text.release().ptr());
  return ListSource(one.ptr()).read(0, conversion);
}

}  // namespace

ReportView ReportView::of_frame(ReportKind kind, const order_client::ServiceFrame& frame) {
  constexpr std::size_t kMostParts = kMostFields * 2;
  std::string_view parts[kMostParts];
  const std::size_t count = frame.body_parts(parts, kMostParts);
  // One view, returned from every path, is made in the caller's place: a
  // view is large.
  ReportView view(report_layout(kind));
  // A count above kMostParts (128) means the array cannot describe the whole body, so the field
  // list is read instead. Nothing is left pending on that path, so frame_ may stay null.
  if (count > kMostParts) {
    view.read_fields(frame.fields());
    return view;
  }
  if (view.layout_->fields.size() > kMostFields) throw std::logic_error("report layout too large for a view");
  for (std::size_t i = 0; i < view.layout_->fields.size(); ++i) {
    const ListedField& field = view.layout_->fields[i];
    const auto position = static_cast<std::size_t>(field.position);
    // Checked for deferred texts too, so a body that is too short fails here, at the first field
    // it lacks, and not later in at().
    if (position >= count) list_index_out_of_range();
    if (field.conversion == Conversion::text) {
      view.parts_[i] = {parts[position].data(), parts[position].size()};
      // The bit is the layout index, not the body position: layout field 3 sets the value 8. The
      // limit of 64 fields keeps the shift within the word.
      view.pending_ |= std::uint64_t(1) << i;
    } else {
      view.values_[i] = read_part(frame, position, parts[position], field.conversion);
    }
  }
  view.frame_ = &frame;
  return view;
}

const py::object& ReportView::get(const char* field) const { return at(position_of(*layout_, field)); }

std::size_t ReportView::position(const ReportLayout& layout, const char* field) { return position_of(layout, field); }

// The position must come from this view's layout; it is not checked here. The reference returned
// points into the view and lasts no longer than it does.
const py::object& ReportView::at(std::size_t position) const {
  py::object& value = values_[position];
  if (!value) {
    // Pending bits are never cleared: once the text is made, the test for a null value above keeps
    // this branch from running again.
    if (pending_ & (std::uint64_t(1) << position)) {
      const std::string_view bytes(parts_[position].data, parts_[position].size);
      value = frame_->part_text(static_cast<std::size_t>(layout_->fields[position].position), bytes, all_ascii(bytes));
    } else {
      value = owned(PyObject_GetAttr(record_.ptr(), layout_->fields[position].key));
    }
  }
  return value;
}

void register_report_reader(py::handle cls, const char* method, ReportKind kind, ReportReader reader) {
  PyObject* key = name(method).ptr();
  // The method is taken from the class's own dict, so an inherited one is not found and the
  // function is held as stored, unbound.
  PyObject* function = PyObject_GetAttr(cls.ptr(), name("__dict__").ptr());
  if (!function) throw py::error_already_set();
  const py::object own = py::reinterpret_steal<py::object>(function);
  PyObject* held = PyObject_GetItem(own.ptr(), key);
  if (!held) throw py::error_already_set();
  // The references to the class and the method are never given back, so no later object can take
  // either address and pass the comparisons in registered_reader.
  readers().push_back({py::handle(cls).inc_ref().ptr(), key, held, kind, reader});
}

void define_report_method(py::handle cls, const char* method, ReportKind kind, ReportReader reader) {
  // The method must be set before it is registered, because registration reads it back from the
  // class's dict.
  cls.attr(method) = py::cpp_function(
      [kind, reader](py::handle self, py::handle obj, py::handle seq) { return reader(self, ReportView(kind, obj), seq); },
      py::name(method), py::is_method(cls), py::arg("obj"), py::arg("seq"));
  register_report_reader(cls, method, kind, reader);
}

ReportReader registered_reader(py::handle logic, const char* method, ReportKind kind) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(logic.ptr()));
  const py::handle key = name(method);
  for (const RegisteredReader& entry : readers()) {
    // The type must match exactly, so an instance of a subclass gets null. The first entry that
    // matches class, name and kind decides the result.
    if (entry.cls != type || entry.method_name != key.ptr() || entry.kind != kind) continue;
    return finds_method(logic, key, entry.method) ? entry.reader : nullptr;
  }
  return nullptr;
}

}  // namespace velmora::support
