/*
 * Turns a finished HTTP response into Python objects, with classes built at run time through
 * type(). declare_reply_types has to run first, because it fills the class pointers and the JSON
 * function the rest relies on. make_reply then copies status, body, headers, address and charset
 * into plain attributes of a reply, and text and json() work from those attributes at each use.
 * body_text goes from response to text directly, through the same decoder. All of it handles
 * Python objects and so needs the GIL.
 */
#include "webreply.hpp"

#include <cctype>
#include <string>

namespace velmora::weblink {

namespace {

namespace http = support::http;
using namespace pybind11::literals;

// Classes made at module init; kept for the life of the process.
PyObject* reply_class = nullptr;
PyObject* headers_class = nullptr;
// A py::handle counts no references: this one stays valid because stdlib() never gives its
// reference back.
py::handle json_loads;

// Calls type(name, bases, ns), the run-time form of a class statement. Both names go into ns
// beforehand, so that the class reports the module as its home. ns is changed in place, so pass a
// fresh dict.
py::object new_class(py::module_ module, const char* name, py::tuple bases, py::dict ns) {
  ns["__module__"] = module.attr("__name__");
  ns["__qualname__"] = py::str(name);
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  py::object cls = type(py::str(name), bases, ns);
  module.attr(name) = cls;
  return cls;
}

std::string lower(std::string text) {
  // The cast keeps bytes from 0x80 up from reaching std::tolower as negative values, for which it
  // is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Header names are kept folded to lower case; lookups fold the key too, so
// reply.headers["Content-Type"] and ["content-type"] find the same entry.
py::object folded(py::handle key) {
  // A key that is not a str is looked up as it is, so headers[1] ends in a KeyError and not in a
  // complaint about lower().
  if (PyUnicode_Check(key.ptr())) return key.attr("lower")();
  return py::reinterpret_borrow<py::object>(key);
}

py::object headers_getitem(py::handle self, py::handle key) {
  // Asks the dict storage directly, since self[key] would come back to this function. Null means
  // absent or failed (an unhashable key, say); only absence becomes a KeyError, which shows the
  // key as the caller spelled it.
  PyObject* value = PyDict_GetItemWithError(self.ptr(), folded(key).ptr());
  if (value == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw py::error_already_set();
  }
  // The dict only lends value, so the result takes a reference of its own.
  return py::reinterpret_borrow<py::object>(value);
}

py::object headers_get(py::handle self, py::handle key, py::object fallback) {
  PyObject* value = PyDict_GetItemWithError(self.ptr(), folded(key).ptr());
  if (value == nullptr) {
    // The fallback stands for an absent name only; a failed lookup still raises.
    if (PyErr_Occurred()) throw py::error_already_set();
    return fallback;
  }
  return py::reinterpret_borrow<py::object>(value);
}

bool headers_contains(py::handle self, py::handle key) {
  const int found = PyDict_Contains(self.ptr(), folded(key).ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

// The charset a Content-Type value names, or empty.
std::string charset_of(const std::string& content_type) {
  const std::string folded_type = lower(content_type);
  auto at = folded_type.find("charset=");
  if (at == std::string::npos) return {};
  // Folding keeps the length, so a position in folded_type fits content_type, and 8 is the length
  // of "charset=". With text/html; Charset="ISO-8859-1"; x=1 the match is at 11, the rest starts
  // at 19, the cut at ';' leaves the quoted name and the loops below strip its quotes.
  std::string value = content_type.substr(at + 8);
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '"' || value.back() == '\'')) {
    value.pop_back();
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '"' || value.front() == '\'')) {
    value.erase(0, 1);
  }
  return value;
}

py::object reply_json(py::handle self) {
  // Parses the decoded text, not the bytes, so the reply's encoding applies here as well; each
  // call decodes and parses anew.
  return json_loads(reply_text(self));
}

py::str reply_repr(py::handle self) {
  return py::str("<WebReply [{}]>").format(self.attr("status_code"));
}

}  // namespace

py::handle stdlib(const char* module, const char* name) {
  // release() gives the reference away without dropping it. Every call takes another one, so look
  // a function up once and keep the handle.
  return py::object(py::module_::import(module).attr(name)).release();
}

py::str text_of(const std::string& bytes) {
  // With "replace" a lone byte 0xE9 reads as U+FFFD instead of raising.
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "replace");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

namespace {

// The body decoded with `charset` (when the interpreter knows it) or UTF-8,
// straight from the bytes where they lie.
py::str decode(const char* data, Py_ssize_t size, const std::string& charset) {
  if (!charset.empty()) {
    if (PyObject* text = PyUnicode_Decode(data, size, charset.c_str(), "replace")) {
      return py::reinterpret_steal<py::str>(text);
    }
    // Only an unknown charset name falls back to UTF-8; other errors, such as MemoryError, go to
    // the caller.
    if (!PyErr_ExceptionMatches(PyExc_LookupError)) throw py::error_already_set();
    PyErr_Clear();  // a charset the interpreter does not know: read UTF-8
  }
  PyObject* text = PyUnicode_DecodeUTF8(data, size, "replace");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

std::string charset_of(const http::Response& response) {
  std::string charset;
  for (const auto& header : response.headers) {
    // The last Content-Type decides, even when it names no charset and so empties an earlier
    // result.
    if (lower(header.name) == "content-type") charset = charset_of(header.value);
  }
  return charset;
}

}  // namespace

py::str reply_text(py::handle reply) {
  py::object content = reply.attr("content");
  char* data = nullptr;
  Py_ssize_t size = 0;
  // Asking for the size as well lets the body hold NUL bytes, which the call would otherwise
  // refuse. data points into content, which therefore has to outlive the decoding.
  if (PyBytes_AsStringAndSize(content.ptr(), &data, &size) != 0) throw py::error_already_set();
  py::object encoding = reply.attr("encoding");
  return decode(data, size, encoding.is_none() ? std::string() : std::string(py::str(encoding)));
}

py::str body_text(http::Response&& response) {
  py::str text = decode(response.body.data(), static_cast<Py_ssize_t>(response.body.size()),
                        charset_of(response));
  // Swapping with a temporary frees the memory at once, where clear() would keep the capacity. It
  // has to follow the decoding, which reads the buffer.
  std::string().swap(response.body);
  return text;
}

void declare_reply_types(py::module_ module) {
  json_loads = stdlib("json", "loads");
  py::object headers = new_class(module, "WebHeaders",
                                 py::make_tuple(py::reinterpret_borrow<py::object>(
                                     reinterpret_cast<PyObject*>(&PyDict_Type))),
                                 py::dict("__doc__"_a = "Reply headers; names match whatever their case."));
  // Setting these on the finished class also updates its slots, so headers[key] and the in
  // operator reach them. is_method makes them bind self. What is not replaced, such as assignment
  // or pop(), stays the dict's own and does not fold its key.
  headers.attr("__getitem__") = py::cpp_function(&headers_getitem, py::name("__getitem__"),
                                                 py::is_method(headers), py::arg("key"));
  headers.attr("get") = py::cpp_function(&headers_get, py::name("get"), py::is_method(headers),
                                         py::arg("key"), py::arg("default") = py::none());
  headers.attr("__contains__") = py::cpp_function(&headers_contains, py::name("__contains__"),
                                                  py::is_method(headers), py::arg("key"));
  headers_class = headers.release().ptr();

  py::object reply = new_class(module, "WebReply", py::tuple(),
                               py::dict("__doc__"_a = "A reply of the web service: status_code, "
                                                      "content (bytes), text, headers, url, json()."));
  py::object property = py::module_::import("builtins").attr("property");
  // property hands the instance to the getter itself, so is_method is not needed. Without a
  // setter, assigning to reply.text raises AttributeError.
  reply.attr("text") = property(py::cpp_function([](py::handle self) { return reply_text(self); },
                                                 py::name("text")));
  reply.attr("json") = py::cpp_function(&reply_json, py::name("json"), py::is_method(reply));
  reply.attr("__repr__") = py::cpp_function(&reply_repr, py::name("__repr__"), py::is_method(reply));
  reply_class = reply.release().ptr();
}

py::object make_reply(http::Response&& response) {
  py::object headers = py::reinterpret_borrow<py::object>(headers_class)();
  for (const auto& header : response.headers) {
    py::str name = text_of(lower(header.name));
    py::str value = text_of(header.value);
    // earlier is borrowed from the dict, and joined is built from it before the entry is replaced.
    // Vary: Accept followed by vary: Origin ends as one entry, vary, with "Accept, Origin".
    PyObject* earlier = PyDict_GetItemWithError(headers.ptr(), name.ptr());
    if (earlier == nullptr && PyErr_Occurred()) throw py::error_already_set();
    // Repeated headers read as one, their values joined as HTTP allows.
    py::object joined = earlier ? py::reinterpret_borrow<py::object>(earlier) + py::str(", ") + value
                                : py::object(value);
    if (PyDict_SetItem(headers.ptr(), name.ptr(), joined.ptr()) != 0) throw py::error_already_set();
  }
  py::object reply = py::reinterpret_borrow<py::object>(reply_class)();
  reply.attr("status_code") = py::int_(response.status);
  // The body's one copy into the interpreter; the text is decoded from it
  // each time it is asked for, and the native buffer goes at once.
  PyObject* content = PyBytes_FromStringAndSize(response.body.data(),
                                                static_cast<Py_ssize_t>(response.body.size()));
  if (content == nullptr) throw py::error_already_set();
  std::string().swap(response.body);
  // Takes over the new reference; borrowing it would add a count that nobody drops, and the bytes
  // would never be freed.
  reply.attr("content") = py::reinterpret_steal<py::object>(content);
  reply.attr("headers") = headers;
  reply.attr("url") = text_of(response.url);
  const std::string charset = charset_of(response);
  // None makes reply_text read UTF-8. A script may set encoding later, and text and json() follow
  // it.
  reply.attr("encoding") = charset.empty() ? py::object(py::none()) : py::object(py::str(charset));
  return reply;
}

}  // namespace velmora::weblink
