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

struct RequestLayout {
  std::vector<RequestField> fields;
  std::vector<PyObject*> keys;  // interned field names, in order
  // The class declare_request_record made, the logic it reads its constants
  // from, its constructor, and the version of the class it was last seen
  // unchanged at (RequestFill). Set once when the class is declared, kept
  // for the process.
  mutable PyObject* declared = nullptr;
  mutable PyObject* scope = nullptr;
  mutable PyObject* init = nullptr;
  mutable unsigned int checked_version = 0;
};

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
  py::object finish();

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
// The layout `module_name` published, imported once per name. Needs the GIL.
const RequestLayout& imported_request_layout(const char* module_name);

// The frame body. ValueError naming the field for a control character
// (U+0000 to U+001F, U+007F to U+009F) in a value's text form.
py::bytes request_body(py::handle request, const RequestLayout& layout);

// The signing text.
py::str signing_text(py::handle request, const RequestLayout& layout);

}  // namespace velmora::support
