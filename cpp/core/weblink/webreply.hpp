// The reply object that `post` and `get` hand back on success: the status,
// the raw body bytes, the body as text, the headers, the final address and a
// JSON reader, as scripts know them from HTTP libraries.
#pragma once
#include <pybind11/pybind11.h>

#include "support/web/http.hpp"

namespace velmora::weblink {
namespace py = pybind11;

// Declares `WebHeaders` and `WebReply` on the module.
void declare_reply_types(py::module_ module);

// A `WebReply` holding `response` (GIL held). The body moves into the
// reply's bytes and the native copy is freed.
py::object make_reply(support::http::Response&& response);

// The body of `response` as text, decoded as reply_text would, without a
// reply object in between; the native body is freed.
py::str body_text(support::http::Response&& response);

// The reply's body as text: decoded with the charset its Content-Type names,
// UTF-8 otherwise; undecodable bytes become U+FFFD.
py::str reply_text(py::handle reply);

// A function of the standard library, looked up once and kept for the life
// of the process.
py::handle stdlib(const char* module, const char* name);

// UTF-8 text with undecodable bytes replaced, for texts that come from C++.
py::str text_of(const std::string& bytes);

}  // namespace velmora::weblink
