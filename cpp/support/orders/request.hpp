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
};

// Interns the names; the layout must live as long as the process. Needs the GIL.
const RequestLayout* make_request_layout(std::vector<RequestField> fields);

// Declares the request as a plain class `name` nested in `logic` (no
// docstring); its constructor takes no arguments and sets every field to its
// default, reading `constant` defaults from `logic` at that moment.
py::object declare_request_record(py::handle logic, const char* name, const RequestLayout* layout);

// The frame body. ValueError naming the field for a control character
// (U+0000 to U+001F, U+007F to U+009F) in a value's text form.
py::bytes request_body(py::handle request, const RequestLayout& layout);

// The signing text.
py::str signing_text(py::handle request, const RequestLayout& layout);

}  // namespace velmora::support
