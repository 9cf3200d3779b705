// Log lines "prefix + repr(value) + suffix" whose repr the logger's writer
// makes, without the GIL, from a copy of the value's bytes: the caller pays
// for a copy instead of the repr.
#pragma once
#include <Python.h>

#include <string_view>

#include "support/logs/deferred_log.hpp"
#include "support/logs/text_buffer.hpp"

namespace velmora::support {

// When `value` is an exact bytes, or an exact list of exact str that all
// have a UTF-8 form: puts into `out` what the line is made from and returns
// the function that makes its text (the one repr() and append_repr give).
// Otherwise returns null, `out` as it was and no error set. Needs the GIL.
DeferredBytesText pack_repr_line(TextBuffer& out, std::string_view prefix, PyObject* value, std::string_view suffix);

}  // namespace velmora::support
