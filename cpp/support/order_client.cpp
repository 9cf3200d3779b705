#include "support/order_client.hpp"

#include <stdexcept>

#include "support/client.hpp"
#include "support/codecs.hpp"
#include "support/errors.hpp"
#include "support/transform.hpp"

namespace velmora::support::order_client {

namespace {

constexpr std::size_t kHeaderLength = 50;
constexpr std::size_t kSeqAt = 10, kSeqWidth = 10;
constexpr std::size_t kFunctionAt = 20, kFunctionWidth = 3;
constexpr std::size_t kReturnCodeAt = 26, kReturnCodeWidth = 7;
constexpr std::size_t kEncodeAt = 33;
constexpr char kFieldSeparator = '\x01';

py::object owned_or_throw(PyObject* object) {
  if (!object) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

}  // namespace

// ---- received frames -------------------------------------------------------------

ServiceFrame::ServiceFrame(py::handle message) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(message.ptr(), &data, &size) != 0) throw py::error_already_set();
  if (static_cast<std::size_t>(size) < kHeaderLength + 1) {
    throw std::invalid_argument("frame of " + std::to_string(size) + " bytes is shorter than a header");
  }
  bytes_.assign(data, static_cast<std::size_t>(size));
  if (head() == '\x30' && decode_utf8(header_field(kEncodeAt, 1)).equal(py::str("1"))) {
    rotate_body_right(reinterpret_cast<unsigned char*>(bytes_.data()), bytes_.size(), kHeaderLength);
  }
}

std::string_view ServiceFrame::header_field(std::size_t offset, std::size_t width) const {
  return std::string_view(bytes_).substr(offset, width);
}

py::str ServiceFrame::seq() const { return decode_utf8(header_field(kSeqAt, kSeqWidth)); }
py::str ServiceFrame::function() const { return decode_utf8(header_field(kFunctionAt, kFunctionWidth)); }
py::str ServiceFrame::return_code() const {
  return decode_utf8(header_field(kReturnCodeAt, kReturnCodeWidth));
}
py::bytes ServiceFrame::function_bytes() const {
  const std::string_view field = header_field(kFunctionAt, kFunctionWidth);
  return py::bytes(field.data(), field.size());
}

py::list ServiceFrame::fields() const {
  const std::string_view body =
      std::string_view(bytes_).substr(kHeaderLength, bytes_.size() - kHeaderLength - 1);
  py::str text = decode_big5(body);
  py::str separator(std::string(1, kFieldSeparator));
  return py::reinterpret_steal<py::list>(owned_or_throw(PyUnicode_Split(text.ptr(), separator.ptr(), -1)).release());
}

bool stripped_equals(py::handle text, const char* expected) {
  return text.attr("strip")().equal(py::str(expected));
}

// ---- report subscription ------------------------------------------------------------

void subscribe_reports(py::handle self, py::handle logic) {
  py::object accounts = self.attr("_usersettings").attr("accounts");
  py::object spec = client::module_global(self, "ServiceSpec");
  const std::string tail = std::string(1, kFieldSeparator) + kFieldSeparator + "*";
  for (py::handle account : client::snapshot(accounts.attr("values")())) {
    const std::string body = utf8_of(account.attr("company")) + kFieldSeparator +
                             utf8_of(account.attr("actno")) + tail;
    py::object seq = logic.attr("getseq")();
    py::tuple frames = spec.attr("msg")("SU1", seq.attr("encode")("utf-8"), py::bytes(body));
    client::send(self, frames[0]);
  }
}

// ---- history queries ----------------------------------------------------------------

py::str query_value(py::handle value) {
  const std::string text = utf8_of(py::str(value));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return py::str(out);
}

// ---- working-order reload ------------------------------------------------------------

namespace {

py::dict copy_of(py::handle mapping) {
  if (!PyDict_Check(mapping.ptr())) return py::dict(py::reinterpret_borrow<py::object>(mapping));
  return py::reinterpret_steal<py::dict>(owned_or_throw(PyDict_Copy(mapping.ptr())).release());
}

// The record's attribute dict, or null when it keeps none.
PyObject* attributes_of(py::handle record) {
  PyObject** slot = _PyObject_GetDictPtr(record.ptr());
  return slot ? *slot : nullptr;
}

}  // namespace

IndexSnapshot::IndexSnapshot(py::handle logic)
    : orders_(copy_of(logic.attr("_ordernoData"))), networks_(copy_of(logic.attr("_NetWorkidIndex"))) {
  for (const py::dict* index : {&orders_, &networks_}) {
    for (auto item : *index) {
      PyObject* attributes = attributes_of(item.second);
      py::object id = owned_or_throw(PyLong_FromVoidPtr(item.second.ptr()));
      states_[id] = attributes ? py::object(copy_of(attributes)) : py::object(py::none());
    }
  }
}

// A record changed since the snapshot when one of its attributes names
// another object than it did then: every report and fill writes new values
// (its time stamp and status flags at least).
bool IndexSnapshot::changed(py::handle record) const {
  py::object id = owned_or_throw(PyLong_FromVoidPtr(record.ptr()));
  PyObject* before = PyDict_GetItemWithError(states_.ptr(), id.ptr());
  if (!before) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return true;
  }
  PyObject* now = attributes_of(record);
  if (before == Py_None || !now) return false;
  if (PyDict_Size(before) != PyDict_Size(now)) return true;
  PyObject *key, *value;
  Py_ssize_t at = 0;
  while (PyDict_Next(now, &at, &key, &value)) {
    PyObject* earlier = PyDict_GetItemWithError(before, key);
    if (earlier != value) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return true;
    }
  }
  return false;
}

void IndexSnapshot::keep_newer(py::handle live, const py::dict& before, py::dict& target) const {
  if (!PyDict_Check(live.ptr())) return;
  PyObject *key, *record;
  Py_ssize_t at = 0;
  while (PyDict_Next(live.ptr(), &at, &key, &record)) {
    PyObject* earlier = PyDict_GetItemWithError(before.ptr(), key);
    if (!earlier && PyErr_Occurred()) throw py::error_already_set();
    if (earlier != record || changed(record)) {
      if (PyDict_SetItem(target.ptr(), key, record) != 0) throw py::error_already_set();
    }
  }
}

void IndexSnapshot::install(py::handle logic, py::dict orders, py::dict networks) const {
  // Plain dict operations on text keys and attribute stores only: the
  // interpreter switches threads only while running Python code, so the
  // receive thread cannot apply a report between the merge and the swap.
  keep_newer(logic.attr("_ordernoData"), orders_, orders);
  keep_newer(logic.attr("_NetWorkidIndex"), networks_, networks);
  // A network id names the record its order number names: where a newer
  // record won the order number, the older snapshot gives way under the
  // network id too.
  PyObject *key, *record;
  Py_ssize_t at = 0;
  py::str orderno_name("orderno");
  while (PyDict_Next(networks.ptr(), &at, &key, &record)) {
    PyObject* orderno = PyObject_GetAttr(record, orderno_name.ptr());
    PyObject* current = orderno ? PyDict_GetItemWithError(orders.ptr(), orderno) : nullptr;
    Py_XDECREF(orderno);
    if (PyErr_Occurred()) {
      PyErr_Clear();  // not a record the order logic made: left as it is
      continue;
    }
    if (current && current != record) {
      // Replacing the value of an existing key keeps the iteration valid.
      if (PyDict_SetItem(networks.ptr(), key, current) != 0) throw py::error_already_set();
    }
  }
  logic.attr("_ordernoData") = orders;
  logic.attr("_NetWorkidIndex") = networks;
}

}  // namespace velmora::support::order_client
