// A value's repr made natively as UTF-8, for log lines whose text is made at
// the call and handed to the logger's writer as bytes.
#pragma once
#include <Python.h>

#include "support/logs/text_buffer.hpp"

namespace velmora::support {

// Appends repr(value) as UTF-8 to `out` and returns true when `value` is of
// the kinds covered by repr_snapshot (None, bool, int, float, str, bytes of
// exact types; lists and tuples of them; plain data-class records with the
// generated __repr__): the text is then byte for byte the one repr() gives.
// Otherwise returns false, `out` left as it was and no error set, and the
// caller takes the general road. Runs no code of a script. Needs the GIL.
bool append_repr(TextBuffer& out, PyObject* value);

// Appends the text of an exact int or float (str and repr agree on them) and
// returns true; false for any other value, `out` left as it was.
bool append_number(TextBuffer& out, PyObject* value);

// repr() of a bytes object holding `data`. Needs no GIL.
void append_bytes_repr(TextBuffer& out, const char* data, std::size_t size);

// repr() of the str whose UTF-8 is `utf8` (as the interpreter encodes a str:
// valid, no surrogate). Needs no GIL: the printable characters are looked up
// in the interpreter's own tables, which never change.
void append_str_repr(TextBuffer& out, const char* utf8, std::size_t size);

}  // namespace velmora::support
