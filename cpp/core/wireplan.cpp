// Frame layouts and builders of the three TCP services: the order service
// (Raw, ServiceSpec), the futures market-data service (QuoteSpec), the
// securities market-data service (EqtapeSpec), and the server entry Server.
//
// Every frame: a 50-byte header, the body, one end byte; the body length in
// header bytes 48 and 49. Header text fields are padded with blanks, encoded
// as UTF-8 and cut to their width.
#include <memory>
#include <string>

#include "support/python/checks.hpp"
#include "support/wire/codecs.hpp"
#include "support/wire/frame.hpp"
#include "support/python/modules.hpp"
#include "support/wire/msgtime.hpp"
#include "support/wire/transform.hpp"
#include "support/python/names.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// Builds complete frames from Python arguments: a builder reads the clock, turns its arguments
// into byte fields of set widths, lays down 48 header bytes, then the two length bytes, the body
// and the end byte. The order service's connecting and msg frames also go through transform_left;
// the other builders return their bytes as built. The module body at the end publishes the
// builders as plain functions on namespace classes. This handle is the state they share: it is set
// at import, before a builder can be called, and owns no reference itself.
py::handle this_module;

const char kEnd = '\x0A';
// Closes the securities frames; the order and futures builders append kEnd instead.
const char kEqtapeEnd = '\xAA';

py::bytes byte(char c) { return py::bytes(std::string(1, c)); }

// A packer "Ns" field: exactly N bytes, cut or NUL-filled.
std::string fixed(std::string value, std::size_t width) {
  // The width counts bytes, not characters, so a cut can fall inside a UTF-8 sequence: at width
  // 20, text made of three-byte characters keeps six whole ones and two bytes of the seventh.
  value.resize(width, '\0');
  return value;
}

// A packer "c" field: a bytes value of exactly one byte.
char head_byte(py::handle head) {
  // A bytearray or a text of length one is refused too: only a real bytes object passes.
  if (!PyBytes_Check(head.ptr()) || PyBytes_GET_SIZE(head.ptr()) != 1) {
    vs::raise_struct_error("char format requires a bytes object of length 1");
  }
  return PyBytes_AS_STRING(head.ptr())[0];
}

// Body bytes handed in by the caller: a byte string, or the error joining
// it to the header would raise.
std::string body_bytes(py::handle body) {
  if (PyByteArray_Check(body.ptr())) {
    // The size is passed along with the pointer, so a zero byte inside the body does not end the
    // copy.
    return std::string(PyByteArray_AS_STRING(body.ptr()), PyByteArray_GET_SIZE(body.ptr()));
  }
  if (!PyBytes_Check(body.ptr())) {
    throw py::type_error("can't concat " + vs::type_name(body) + " to bytes");
  }
  return py::reinterpret_borrow<py::bytes>(body);
}

// `left + right` for a byte string `left`; another type fails as the
// interpreter's + would.
std::string concat_bytes(py::handle left, const std::string& right) {
  // Both byte types take the short way. Anything else goes to the interpreter's own addition,
  // which raises its usual TypeError or, for a type that defines the operation, gives a result
  // that must itself be bytes or bytearray.
  if (PyBytes_Check(left.ptr()) || PyByteArray_Check(left.ptr())) return body_bytes(left) + right;
  py::object sum = py::reinterpret_steal<py::object>(PyNumber_Add(left.ptr(), py::bytes(right).ptr()));
  if (!sum) throw py::error_already_set();
  return body_bytes(sum);
}

std::string length_bytes(std::size_t n) {
  // Tested before anything is written, because the header has just two bytes for the length: a
  // body of 65535 bytes can be stated, one of 65536 cannot.
  if (n > vs::kMaxBodyLength) vs::raise_struct_error("'H' format requires 0 <= number <= 65535");
  unsigned char out[2];
  vs::put_body_length(out, n);
  return std::string(reinterpret_cast<char*>(out), 2);
}

// Each builder calls this once, ahead of reading its arguments, and reuses the text, so a frame
// that carries the time in two fields shows the same value in both.
std::string now() { return vs::message_time(this_module); }

// Common.bit_array_to_shift_left as common made it, and the class holding
// it, as found when this module was made; null when it was not a native
// function then.
PyObject* native_shifter_class = nullptr;
// Both pointers are strong references that are kept for good. shifter_is_native compares
// addresses, which proves identity only while the noted objects stay alive and their addresses
// cannot be given to others.
PyObject* native_shifter = nullptr;

// Whether `Common.bit_array_to_shift_left`, read through this module's
// globals now, is still that function: then the frame is shifted here, as
// it would do, without the call.
bool shifter_is_native() {
  if (!native_shifter) return false;
  // Looked up on every call, so a `Common` rebound in this module after import is noticed and the
  // frame then goes through the Python call.
  PyObject* common = PyDict_GetItemWithError(PyModule_GetDict(this_module.ptr()), vs::name("Common").ptr());
  if (!common) {
    // A failed lookup may leave an exception set; it is dropped here because the answer is simply
    // "not native", and transform_left then reads the attribute again and reports what it finds.
    PyErr_Clear();
    return false;
  }
  // The metaclass has to be exactly `type`: another one could define its own attribute access, and
  // the direct type lookup below would then not see what an ordinary attribute read returns.
  if (common != native_shifter_class || !Py_IS_TYPE(common, &PyType_Type)) return false;
  // The lookup walks the class and its bases without calling any descriptor. A replaced or deleted
  // function gives another pointer or null, and neither equals the noted one.
  return _PyType_Lookup(reinterpret_cast<PyTypeObject*>(common), vs::name("bit_array_to_shift_left").ptr()) ==
         native_shifter;
}

// Must run after `Common` has been imported into the module. Each early return leaves both
// pointers null, so shifter_is_native stays false and every frame is shifted through the Python
// call.
void note_native_shifter() {
  PyObject* common = PyDict_GetItemString(PyModule_GetDict(this_module.ptr()), "Common");  // borrowed
  if (!common || !PyType_Check(common)) return;
  PyObject* shifter = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(common), vs::name("bit_array_to_shift_left").ptr());
  if (!shifter || !PyCFunction_Check(shifter)) return;
  native_shifter_class = Py_NewRef(common);
  native_shifter = Py_NewRef(shifter);
}

// Takes the frame by value because the native route changes it in place; service_msg still needs
// its plain copy afterwards. Both routes get the same frame and header length. The result is a
// general object, since a replaced Python function may return whatever it likes.
py::object transform_left(std::string frame) {
  if (shifter_is_native()) {
    vs::rotate_body_left(reinterpret_cast<unsigned char*>(frame.data()), frame.size(), vs::kHeaderLength);
    return py::bytes(frame);
  }
  py::object common = this_module.attr(vs::name("Common"));
  return common.attr(vs::name("bit_array_to_shift_left"))(vs::kHeaderLength, py::bytes(frame));
}

// ---- Raw ------------------------------------------------------------------

// Any object with the buffer protocol, its bytes taken in their logical
// order as bytes(buffer) takes them: a strided or reversed memoryview is
// read through its strides, never as if its memory were one run.
int get_body_len(py::handle buffer) {
  Py_buffer view;
  // The full read-only request accepts read-only and strided buffers alike, so that the layout can
  // be judged below instead of being refused here.
  if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_FULL_RO) != 0) throw py::error_already_set();
  // Releases the view on every way out, the throws below included; an unreleased view would keep
  // its exporter locked, a bytearray for instance could no longer be resized.
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
  // The length is in bytes whatever the item size, so a view of 13 four-byte items counts as 52
  // and passes, while 12 items make 48 and raise IndexError.
  if (view.len < static_cast<Py_ssize_t>(vs::kHeaderLength)) throw py::index_error("index out of range");
  if (PyBuffer_IsContiguous(&view, 'C')) {
    return static_cast<int>(vs::body_length(static_cast<const unsigned char*>(view.buf)));
  }
  // Sized for the whole buffer and not just the header, because the copy below writes all of its
  // bytes.
  std::string header(static_cast<std::size_t>(view.len), '\0');
  if (PyBuffer_ToContiguous(header.data(), &view, view.len, 'C') != 0) throw py::error_already_set();
  return static_cast<int>(vs::body_length(reinterpret_cast<const unsigned char*>(header.data())));
}

// ---- ServiceSpec ----------------------------------------------------------

// The first 48 header bytes of an order-service frame.
std::string service_header(char head, const std::string& time, const std::string& seq,
                           const std::string& function, char encode) {
  // The widths add up to 1 + 9 + 10 + 3 + 3 + 7 + 1 + 14 = 48, so the length the caller appends
  // lands in bytes 48 and 49. Changing one width moves every later field.
  std::string header(1, head);
  header += fixed(time, 9);
  header += fixed(seq, 10);
  header += fixed(function, 3);
  header += fixed("API", 3);
  header += "0000000";
  header += encode;
  header += std::string(14, ' ');
  return header;
}

py::object service_connecting(py::handle userid) {
  const std::string time = now();
  // The length is taken before the type is checked: a text user id of acceptable length gets past
  // this line and is refused by body_bytes, while an object without a length fails here.
  const std::string length = length_bytes(static_cast<std::size_t>(py::len(userid)));
  std::string frame = service_header('\x01', time, "0         ", "   ", '1');
  frame += length;
  frame += body_bytes(userid);
  frame += kEnd;
  return transform_left(frame);
}

py::bytes service_alive() {
  const std::string time = now();
  // A frame without a body: 48 header bytes, two length bytes and the end byte make 51. The time
  // also fills the sequence field, with a blank after it, and the frame is returned unshifted.
  std::string frame = service_header('\x13', time, time + " ", "   ", '0');
  frame += length_bytes(0);
  frame += kEnd;
  return py::bytes(frame);
}

py::tuple service_msg(py::handle function, py::handle seq, py::handle body) {
  const std::string time = now();
  // seq.ljust(10): a text pads too, and is refused only by the packer below.
  const bool seq_is_text = PyUnicode_Check(seq.ptr());
  // The order of the checks decides which error a caller sees when several arguments are bad: the
  // type of seq, then function, then the body's length, then a text seq, and last the body's type.
  if (!seq_is_text && !PyBytes_Check(seq.ptr()) && !PyByteArray_Check(seq.ptr())) {
    throw py::attribute_error("'" + vs::type_name(seq) + "' object has no attribute 'ljust'");
  }
  const std::string function_field = vs::ljust_utf8(function, 3);
  const std::string length = length_bytes(static_cast<std::size_t>(py::len(body)));
  if (seq_is_text) vs::raise_struct_error("argument for 's' must be a bytes object");
  std::string seq_field = body_bytes(seq);
  // Padded with blanks here because fixed() would fill with zero bytes: b"42" becomes "42" and
  // eight blanks. A seq longer than ten bytes is left alone and cut in service_header.
  if (seq_field.size() < 10) seq_field.append(10 - seq_field.size(), ' ');
  std::string plain = service_header('\x30', time, seq_field, function_field, '1');
  plain += length;
  plain += body_bytes(body);
  plain += kEnd;
  // The pair is the shifted frame first, then the same frame unshifted.
  return py::make_tuple(transform_left(plain), py::bytes(plain));
}

// ---- QuoteSpec ------------------------------------------------------------
//
// Every item builder works in the packer's order: the clock, the user id, the
// body, its length, then the head; the first faulty argument met is the one
// reported.

std::string quote_frame(py::handle head, const std::string& time, const std::string& userid,
                        const std::string& body) {
  // Worked out before the head is looked at, so an overlong body is reported ahead of a bad head.
  // The fields after it take 1 + 9 + 18 + 20 = 48 bytes.
  const std::string length = length_bytes(body.size());
  std::string frame(1, head_byte(head));
  frame += fixed(time, 9);
  frame += std::string(18, ' ');
  frame += fixed(userid, 20);
  frame += length;
  frame += body;
  frame += kEnd;
  return frame;
}

std::string joined(std::initializer_list<std::string> fields) {
  std::string body;
  // A flag, not a test for an empty body, so that empty fields keep their place: "", "x" gives the
  // separator and then x, and "a", "", "c" has two separators in a row.
  bool first = true;
  for (const auto& field : fields) {
    if (!first) body += '\x01';
    body += field;
    first = false;
  }
  return body;
}

// Shared by the two requests that have no body. The head is wrapped as a bytes object because
// quote_frame takes it in the form a Python caller would pass.
py::bytes quote_empty(char head, py::handle userid) {
  const std::string time = now();
  const std::string user = vs::ljust_utf8(userid, 20);
  return py::bytes(quote_frame(byte(head), time, user, {}));
}

py::bytes quote_connecting(py::handle userid) { return quote_empty('\x01', userid); }
py::bytes quote_alive(py::handle userid) { return quote_empty('\x13', userid); }

py::bytes quote_data(py::handle userid, py::handle format, py::handle type, py::handle productkind,
                     py::handle productid) {
  const std::string time = now();
  const std::string user = vs::ljust_utf8(userid, 20);
  // The three fields follow each other with no separator, so a reader finds them by width alone: 2
  // + 1 + 20 = 23 bytes for short ASCII values, as in DATA_FORMAT.
  std::string body = vs::ljust_utf8(type, 2);
  body += vs::ljust_utf8(productkind, 1);
  body += vs::ljust_utf8(productid, 20);
  return py::bytes(quote_frame(format, time, user, body));
}

py::bytes quote_xdata(py::handle userid, py::handle format, py::handle type, py::handle productkind,
                      py::handle productid) {
  const std::string time = now();
  const std::string user = vs::ljust_utf8(userid, 20);
  if (!py::hasattr(this_module, "function")) {
    PyErr_SetString(PyExc_NameError, "name 'function' is not defined");
    throw py::error_already_set();
  }
  std::string body = joined({vs::utf8_of(this_module.attr("function")), vs::utf8_of(type),
                             vs::utf8_of(productkind), vs::utf8_of(productid)});
  return py::bytes(quote_frame(format, time, user, body));
}

py::bytes quote_ovrecs(py::handle userid, py::handle format, py::handle function, py::handle exchage,
                       py::handle symbol, py::handle Ym, py::handle cp, py::handle strike) {
  const std::string time = now();
  const std::string user = vs::ljust_utf8(userid, 20);
  // Braced initialisers are evaluated from left to right, so the first faulty argument is the one
  // reported; as ordinary call arguments their order would not be fixed.
  std::string body = joined({vs::utf8_of(function), vs::utf8_of(exchage), vs::utf8_of(symbol),
                             vs::utf8_of(Ym), vs::utf8_of(cp), vs::utf8_of(strike)});
  return py::bytes(quote_frame(format, time, user, body));
}

py::bytes quote_msg(py::handle systemcode, py::handle function, py::handle body) {
  const std::string time = now();
  // function is converted before systemcode although it comes second in the signature, so it is
  // the one reported when both are faulty.
  const std::string function_field = vs::ljust_utf8(function, 3);
  const std::string systemcode_field = vs::ljust_utf8(systemcode, 3);
  const std::string length = length_bytes(static_cast<std::size_t>(py::len(body)));
  // Uses the field widths of service_header, not those of quote_frame: 1 + 9 + 10 + 3 + 3 + 7 + 1
  // + 14 = 48. The system code comes from the caller, the time with a blank stands in the sequence
  // field, and the result is not shifted.
  std::string frame(1, '\x11');
  frame += fixed(time, 9);
  frame += fixed(time + " ", 10);
  frame += fixed(function_field, 3);
  frame += fixed(systemcode_field, 3);
  frame += "0000000";
  frame += '0';
  frame += std::string(14, ' ');
  frame += length;
  frame += body_bytes(body);
  frame += kEnd;
  return py::bytes(frame);
}

// ---- EqtapeSpec -----------------------------------------------------------

std::string eqtape_frame(py::handle head, const std::string& time, const std::string& userid,
                         const std::string& body) {
  // As in quote_frame, the body's length is checked before the head. The user id has 18 bytes
  // here, and the two blanks after it bring the header to the same 48.
  const std::string length = length_bytes(body.size());
  std::string frame(1, head_byte(head));
  frame += fixed(time, 9);
  frame += std::string(18, ' ');
  frame += fixed(userid, 18);
  frame += "  ";  // transcode and ordersrc: the code travels in the body
  frame += length;
  frame += body;
  frame += kEqtapeEnd;
  return frame;
}

py::bytes eqtape_empty(char head, py::handle userid) {
  const std::string time = now();
  const std::string user = vs::ljust_utf8(userid, 18);
  return py::bytes(eqtape_frame(byte(head), time, user, {}));
}

py::bytes eqtape_connecting(py::handle userid) { return eqtape_empty('\xA1', userid); }
py::bytes eqtape_alive(py::handle userid) { return eqtape_empty('\xA3', userid); }

py::bytes eqtape_data(py::handle userid, py::handle format, py::handle transcode, py::handle product_id) {
  const std::string time = now();
  const std::string user = vs::ljust_utf8(userid, 18);
  // A one-byte code and two blanks fill the first three body bytes, so the product id starts at
  // offset 3: for b"\x01" the body is 01 20 20 and then the 20-byte id.
  std::string body = concat_bytes(transcode, "  ");
  body += vs::ljust_utf8(product_id, 20);
  return py::bytes(eqtape_frame(format, time, user, body));
}

// ---- Server ---------------------------------------------------------------

void server_init(py::handle self, py::handle data) {
  vs::require_exact(data, &PyDict_Type, "data");
  // Copied one at a time in this order: if "ip" is missing, the KeyError leaves the object with
  // its name already set. Other keys in the dict are ignored.
  for (const char* key : {"name", "ip", "port"}) {
    py::setattr(self, key, py::reinterpret_borrow<py::dict>(data)[key]);
  }
}

// The result is a built-in function, which Python does not bind on attribute access, so a builder
// stored on a namespace class is called without a self.
template <typename F, typename... Extra>
py::cpp_function builder(const char* name, F&& f, Extra... extra) {
  return py::cpp_function(std::forward<F>(f), py::name(name), extra...);
}

// The record `Header` of a wire format's namespace, fields in frame order.
void declare_header(py::handle space, std::initializer_list<const char*> fields) {
  vs::RecordBuilder header(space, "Header");
  for (const char* field : fields) header.field(field);
  header.finish();
}

// The record `Data` of an item request: type, productkind, productid.
void declare_item_data(py::handle space) {
  vs::RecordBuilder(space, "Data").field("type").field("productkind").field("productid").finish();
}

}  // namespace

PYBIND11_MODULE(wireplan, m) {
  velmora::support::install_error_translation(m);
  // Has to come before note_native_shifter, which reads the module's dictionary through this
  // handle.
  this_module = m;
  m.doc() = "Frame layouts and builders of the order, futures and securities services.";
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::import_names(m, "datetime", {"datetime"});
  vs::import_module(m, "struct");
  vs::import_module(m, "sys");
  // Comes before note_native_shifter, which looks for `Common` among the names already in the
  // module.
  vs::star_import(m, "velmora.core.common");
  note_native_shifter();

  vs::declare_namespace(
      m, "Raw",
      {{"HEADER_LENGTH", py::int_(50)},
       {"END_LENGTH", py::int_(1)},
       {"HEAD_CONNECTING", byte('\x01')},
       {"HEAD_CONNECTED", byte('\x02')},
       {"HEAD_ALIVE", byte('\x13')},
       {"HEAD_MSG", byte('\x11')},
       {"HEAD_VIPMSG", byte('\x30')},
       {"END", byte(kEnd)},
       {"get_body_len", builder("get_body_len", &get_body_len, py::arg("buffer"))}});

  // HEADER_FORMAT describes the whole 50-byte header: the 48 bytes that service_header lays down
  // and two for the length. Keep the format, the record below and service_header in step.
  py::object service = vs::declare_namespace(
      m, "ServiceSpec",
      {{"HMDEAL_ORDER", py::str("200")},
       {"HMDEAL_RERLY", py::str("300")},
       {"HMDEAL_MATCH", py::str("301")},
       {"OVDEAL_ORDER", py::str("210")},
       {"OVDEAL_RERLY", py::str("310")},
       {"OVDEAL_MATCH", py::str("311")},
       {"HEADER_FORMAT", py::str("c9s10s3s3s7sc14sh")},
       {"SYSTEMCODE", py::str("API")}});
  declare_header(service, {"head", "messagetime", "seq", "function", "systemcode", "returnCode", "encode", "data",
                           "length"});
  service.attr("connecting") = builder("connecting", &service_connecting, py::arg("userid"));
  service.attr("alive") = builder("alive", &service_alive);
  service.attr("msg") =
      builder("msg", &service_msg, py::arg("function"), py::arg("seq"), py::arg("body"));

  // The format's two 9-byte fields after the time, oldseq and newseq in the record, are the 18
  // blanks that quote_frame writes: 1 + 9 + 9 + 9 + 20 + 2 = 50.
  py::object quote = vs::declare_namespace(
      m, "QuoteSpec",
      {{"HEADER_FORMAT", py::str("c9s9s9s20s2s")},
       {"DATA_FORMAT", py::str("2s1s20s")},
       {"REG_ITEM", byte('\x20')},
       {"UNREG_ITEM", byte('\x21')},
       {"HEAD_REAL", byte('\x23')},
       {"HEAD_QUERY", byte('\x24')},
       {"FREG_ITEM", byte('\x50')},
       {"FUNREG_ITEM", byte('\x51')},
       {"FHEAD_REAL", byte('\x52')},
       {"FHEAD_QUERY", byte('\x53')},
       {"SPLIT_CODE", py::str("\x01")}});
  declare_header(quote, {"head", "messagetime", "oldseq", "newseq", "userid", "length"});
  declare_item_data(quote);
  quote.attr("connecting") = builder("connecting", &quote_connecting, py::arg("userid"));
  quote.attr("alive") = builder("alive", &quote_alive, py::arg("userid"));
  quote.attr("data") = builder("data", &quote_data, py::arg("userid"), py::arg("format"),
                               py::arg("type"), py::arg("productkind"), py::arg("productid"));
  quote.attr("xdata") = builder("xdata", &quote_xdata, py::arg("userid"), py::arg("format"),
                                py::arg("type"), py::arg("productkind"), py::arg("productid"));
  // The argument names can be used as keywords, so their spelling, "exchage" and "Ym" included, is
  // part of the interface: changing one breaks callers that pass it by name.
  quote.attr("ovrecs") = builder("ovrecs", &quote_ovrecs, py::arg("userid"), py::arg("format"),
                                 py::arg("function"), py::arg("exchage"), py::arg("symbol"),
                                 py::arg("Ym"), py::arg("cp"), py::arg("strike"));
  quote.attr("msg") =
      builder("msg", &quote_msg, py::arg("systemcode"), py::arg("function"), py::arg("body"));

  py::object eqtape = vs::declare_namespace(
      m, "EqtapeSpec",
      {{"HEADER_FORMAT", py::str("c9s9s9s18s1s1s2s")},
       {"DATA_FORMAT", py::str("2s1s20s")},
       {"HEAD_CONNECTING", byte('\xA1')},
       {"HEAD_CONNECTED", byte('\xA2')},
       {"HEAD_ALIVE", byte('\xA3')},
       {"REG_ITEM", byte('\xA4')},
       {"UNREG_ITEM", byte('\xA5')},
       {"HEAD_QUERY", byte('\xA6')},
       {"HEAD_REPLY", byte('\xA7')},
       {"HEAD_REAL", byte('\xA8')},
       {"SPLIT_CODE", py::str("\x01")},
       {"END", byte(kEqtapeEnd)}});
  std::vector<std::pair<std::string, py::object>> codes;
  // The byte is the number in the name: Data01 is 1, Data12 is 12.
  for (int n : {1, 3, 6, 10, 12}) {
    char name[16];
    std::snprintf(name, sizeof name, "Data%02d", n);
    codes.emplace_back(name, byte(static_cast<char>(n)));
  }
  // Shifted by 21 to stay clear of the codes above, whose highest is 12: OTC_Data01 is 22 and
  // OTC_Data12 is 33. This list has 11 where the first has 10.
  for (int n : {1, 3, 6, 11, 12}) {
    char name[16];
    std::snprintf(name, sizeof name, "OTC_Data%02d", n);
    codes.emplace_back(name, byte(static_cast<char>(n + 21)));
  }
  vs::declare_namespace(eqtape, "TransCode", codes);
  declare_header(eqtape, {"head", "messagetime", "oldseq", "newseq", "userid", "transcode", "ordersrc", "length"});
  declare_item_data(eqtape);
  eqtape.attr("connecting") = builder("connecting", &eqtape_connecting, py::arg("userid"));
  eqtape.attr("alive") = builder("alive", &eqtape_alive, py::arg("userid"));
  eqtape.attr("data") = builder("data", &eqtape_data, py::arg("userid"), py::arg("format"),
                                py::arg("transcode"), py::arg("product_id"));

  vs::RecordBuilder(m, "Server")
      .customize([](py::object cls) {
        // Marked as a method so that Python binds self, unlike the namespace builders. pybind11
        // treats a function named __init__ as the constructor of one of its own bound types; under
        // the name "init" this remains an ordinary method that the attribute makes the
        // initialiser.
        cls.attr("__init__") = py::cpp_function(&server_init, py::name("init"),
                                                py::is_method(cls), py::arg("data"));
      })
      .finish();
}
