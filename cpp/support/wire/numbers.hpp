// Numbers of received text fields. A blank field (empty, white space, None)
// reads as zero: market data and reports leave fields blank when there is
// nothing to say. Anything else that is not a finite number ("abc", "nan",
// "1e400", fullwidth digits) is refused with ValueError ("not a number: ..."),
// and a whole number beyond 64 bits with OverflowError: a record must never
// carry a made-up zero. A whole number is read only from a whole value: "3.0"
// reads 3, "2.9" is refused ("not a whole number: ...") rather than cut.
#pragma once
#include <pybind11/pybind11.h>

#include <string_view>

namespace velmora::support {
namespace py = pybind11;

double parse_float(std::string_view text);
long long parse_number(std::string_view text);
// Whether the text, blanks around it allowed, reads whole as a finite number
// (what parse_float reads as something other than a blank).
bool reads_as_number(std::string_view text);

// The same for a Python value: a str, None, or a number passed through.
py::object parse_float_object(py::handle value);
py::object parse_number_object(py::handle value);

// Common.parse_float and Common.parse_number as the records call them. The
// common module notes its class once; while that class still holds the
// functions it was made with (one compare of its version tag), a record's
// number fields are read by the native parsers above, without a call. A
// script that replaced either on the class gets its function called with the
// field's text, as the records' Python would call it.
void note_common_parsers(py::handle common_class);
bool common_parsers_native();  // inline below: asked for every number field
// Common.<parse_number or parse_float>(value), through the class.
py::object call_common_parser(bool whole, py::handle value);
// The same, natively while the parsers are the common module's own.
py::object common_parse(bool whole, py::handle value);

namespace parser_state {
struct CommonParsers {
  PyTypeObject* type = nullptr;  // the common module's Common, kept for the process
  PyObject* parse_float = nullptr;
  PyObject* parse_number = nullptr;
  PyObject* float_key = nullptr;
  PyObject* number_key = nullptr;
  unsigned int native_version = 0;  // a version of the class that held both
};
extern CommonParsers common_parsers;  // used under the GIL
bool recheck_common_parsers();
}  // namespace parser_state

inline bool common_parsers_native() {
  PyTypeObject* type = parser_state::common_parsers.type;
  if (!type) return true;  // no common module yet: nothing could replace them
  if (PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) &&
      type->tp_version_tag == parser_state::common_parsers.native_version) {
    return true;
  }
  return parser_state::recheck_common_parsers();
}

}  // namespace velmora::support
