// Order requests of the order service (Hmrules.Send200, Ovrules.Send210):
// plain records whose field order is the wire order, their frame body (each
// field's text form in UTF-8 followed by 0x01) and their signing text (each
// signed field's text form followed by a blank).
//
// The text form of a value is the value itself for a text and str(value)
// otherwise. The body refuses a value whose text form holds a control
// character: 0x01 separates the fields, and a value carrying it (or another
// control character) would move every later field of the order.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::support {
namespace py = pybind11;

struct RequestField {
  const char* name;
  enum class Default : unsigned char { empty_text, zero, text, constant } kind;
  // The text of a `text` default, or the name of the class constant that a
  // `constant` default is read from each time a request is made.
  const char* value;
  bool signed_;  // part of the signing text
};

class RecordFill;
class RecordType;
struct RequestValues;
struct SentOrder;
// The native step behind a logic's order_send (support/orders/booking.hpp).
using OrderSendStep = SentOrder (*)(py::handle logic, const RequestValues& request);

struct RequestLayout {
  std::vector<RequestField> fields;
  std::vector<PyObject*> keys;  // interned field names, in order
  // The class declare_request_record made, as declared (RecordFill asks it
  // whether the class is unchanged), and the logic it reads its constants
  // from. Set once when the class is declared, kept for the process.
  mutable const RecordType* declared = nullptr;
  mutable PyObject* scope = nullptr;
  // Every field's default as read while `scope` was at the version noted
  // (RequestFill), each held for the process; empty until then.
  mutable std::vector<PyObject*> defaults{};
  mutable unsigned int defaults_version = 0;
  // The order logic class whose order_send takes these requests, that
  // method and the two it draws its number and makes its body with
  // (getseq, convert_to_bytes) as the class was given them, and the native
  // step it runs (publish_order_send). Kept for the process.
  mutable PyObject* logic_class = nullptr;
  mutable PyObject* order_send = nullptr;
  mutable PyObject* getseq = nullptr;
  mutable PyObject* convert_to_bytes = nullptr;
  mutable OrderSendStep send_step = nullptr;
};

// A request's field values by position in its layout: read from a request
// record, or set by the order client straight from the script's order when
// no script would see the record (RequestFill::take).
struct RequestValues {
  const RequestLayout* layout = nullptr;
  std::vector<py::object> values;
  mutable std::size_t next = 0;  // the position after the field read last
  // The value of the field `name` (an interned text naming a field).
  py::handle operator[](py::handle name) const;
  // record.<name> = this request's <name>, for each of `names` (string
  // literals naming fields).
  void copy_to(RecordFill& record, std::initializer_list<const char*> names) const;
};

// request.<field> for every field, in order. Needs the GIL.
RequestValues read_request(py::handle request, const RequestLayout& layout);

// Interns the names; the layout must live as long as the process. Needs the GIL.
const RequestLayout* make_request_layout(std::vector<RequestField> fields);

// Declares the request as a plain class `name` nested in `logic` (no
// docstring); its constructor takes no arguments and sets every field to its
// default, reading `constant` defaults from `logic` at that moment.
py::object declare_request_record(py::handle logic, const char* name, const RequestLayout* layout);

// A request made as `cls()` followed by assignments to its fields. While
// `cls` is the class declared for `layout`, unchanged since (its own
// constructor, no code of the class run by setting a field), the request
// is made in one step: each field set once, defaults shared. Otherwise it is
// exactly the call and the assignments. Needs the GIL.
class RequestFill {
 public:
  RequestFill(const RequestLayout& layout, py::handle cls);
  // request.<name> = value; `name` is an interned text (support/names.hpp).
  void set(py::handle name, py::handle value);
  // request.<name> = source.<name> for each of `names` (string literals).
  void copy(py::handle source, std::initializer_list<const char*> names);
  py::object finish();
  // Whether the request is still held as values (no record made yet).
  bool pristine() const { return !record_; }
  const RequestLayout& layout() const { return layout_; }
  // The values set, in place of the record; only while pristine.
  RequestValues take();

 private:
  const RequestLayout& layout_;
  py::handle cls_;
  py::object record_;               // made by the call, when not pristine
  std::vector<py::object> values_;  // by field position
  std::size_t next_ = 0;            // the position after the field set last
};

// The order logic module publishes its request's layout as `_request_layout`
// and its order client takes it from there, to make requests with
// RequestFill (the two are separate shared objects, built together).
void publish_request_layout(py::module_ module, const RequestLayout* layout);
// Notes `logic_class`'s order_send, getseq and convert_to_bytes, as bound
// now (once all three are), and the native `step` behind order_send in
// `layout`, for native_order_send.
void publish_order_send(py::handle logic_class, const RequestLayout* layout, OrderSendStep step);
// The native step of `logic`'s order_send while calling that method would
// run exactly it: `logic` is of the class published, whose order_send,
// getseq and convert_to_bytes are still the ones it was given, and no
// attribute of the instance shadows them. Null otherwise (the caller calls
// the method). Needs the GIL.
OrderSendStep native_order_send(const RequestLayout& layout, py::handle logic);
// Whether `logic.getseq` / `logic.convert_to_bytes` are the logic class's
// own as published: then order_send runs them natively, else it calls them.
bool draws_natively(const RequestLayout& layout, py::handle logic);
bool converts_natively(const RequestLayout& layout, py::handle logic);
// The layout `module_name` published, imported once per name. Needs the GIL.
const RequestLayout& imported_request_layout(const char* module_name);

// The frame body. ValueError naming the field for a control character
// (U+0000 to U+001F, U+007F to U+009F) in a value's text form.
py::bytes request_body(py::handle request, const RequestLayout& layout);
py::bytes request_body(const RequestValues& request);

// The signing text.
py::str signing_text(py::handle request, const RequestLayout& layout);

}  // namespace velmora::support
