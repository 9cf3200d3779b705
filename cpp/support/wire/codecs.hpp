// Text of the wire: futures market-data bodies are UTF-8, securities and
// order-service bodies Big5. Decoding goes through the interpreter's codecs.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::support {
namespace py = pybind11;

py::str decode_utf8(std::string_view bytes);   // strict: raises UnicodeDecodeError
py::str decode_big5(std::string_view bytes);   // strict: raises UnicodeDecodeError

// Whether `bytes` decode under the strict big5 codec, answered natively from
// the codec's own mapping (read from the interpreter's codec once, on first
// use; needs the GIL then). decode_big5 of valid bytes reads the same table,
// so a body is checked whole and its text fields decoded without a codec
// call each: the codec's fixed cost per call is near a microsecond.
bool big5_valid(std::string_view bytes);

// Appends the UTF-8 of `bytes`, Big5 that big5_valid accepted, read from the
// same table. Needs no GIL: big5_valid has read the table by then.
void append_big5_utf8(std::string& out, std::string_view bytes);

// Splits UTF-8 bytes at an ASCII separator; a separator byte never occurs
// inside a UTF-8 sequence, so this equals decoding first and splitting after.
std::vector<std::string_view> split_utf8(std::string_view bytes, char separator);

// Splits Big5 bytes at an ASCII separator, stepping over two-byte characters
// whose trailing byte may equal the separator ('|' and '@' can).
std::vector<std::string_view> split_big5(std::string_view bytes, char separator);
// The same into `out` (cleared first), for callers that reuse one vector.
void split_big5_into(std::string_view bytes, char separator, std::vector<std::string_view>& out);

// UTF-8 of a str; another type raises the AttributeError that calling the
// str method `operation` on it would ("'int' object has no attribute 'encode'").
std::string utf8_of(py::handle text, const char* operation = "encode");

// Pads `text` with blanks to `width` characters (str.ljust), then UTF-8.
std::string ljust_utf8(py::handle text, std::size_t width);

}  // namespace velmora::support
