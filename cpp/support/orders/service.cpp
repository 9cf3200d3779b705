#include "support/orders/service.hpp"
#include "support/orders/state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/clients/client.hpp"
#include "support/wire/codecs.hpp"
#include "support/python/errors.hpp"
#include "support/wire/transform.hpp"
#include "support/web/percent.hpp"

namespace velmora::support::order_client {

namespace {

constexpr std::size_t kHeaderLength = 50;
constexpr std::size_t kSeqAt = 10, kSeqWidth = 10, kSeqPrefixWidth = 5;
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
  bytes_ = std::string_view(data, static_cast<std::size_t>(size));
  if (head() == '\x30' && encoded()) {
    restored_.assign(bytes_);
    rotate_body_right(reinterpret_cast<unsigned char*>(restored_.data()), restored_.size(), kHeaderLength);
    bytes_ = restored_;
  }
}

// The `encode` field reads "1"; decoded as UTF-8 as the other header fields
// are, so a byte that is no text fails as their decoding does.
bool ServiceFrame::encoded() const {
  const char flag = bytes_[kEncodeAt];
  if (static_cast<unsigned char>(flag) < 0x80) return flag == '1';
  return decode_utf8(header_field(kEncodeAt, 1)).equal(py::str("1"));
}

std::string_view ServiceFrame::header_field(std::size_t offset, std::size_t width) const {
  return bytes_.substr(offset, width);
}

py::str ServiceFrame::seq() const { return decode_utf8(header_field(kSeqAt, kSeqWidth)); }
std::string_view ServiceFrame::seq_prefix() const { return header_field(kSeqAt, kSeqPrefixWidth); }
py::str ServiceFrame::function() const { return decode_utf8(header_field(kFunctionAt, kFunctionWidth)); }
bool ServiceFrame::function_is(py::handle code) const {
  const std::string_view field = function_field();
  const bool ascii = std::all_of(field.begin(), field.end(), [](char c) { return !(c & 0x80); });
  if (ascii && PyUnicode_CheckExact(code.ptr()) && PyUnicode_IS_ASCII(code.ptr())) {
    const auto size = static_cast<std::size_t>(PyUnicode_GET_LENGTH(code.ptr()));
    return size == field.size() && std::memcmp(PyUnicode_1BYTE_DATA(code.ptr()), field.data(), size) == 0;
  }
  return function().equal(code);
}
py::str ServiceFrame::return_code() const {
  return decode_utf8(header_field(kReturnCodeAt, kReturnCodeWidth));
}
std::string_view ServiceFrame::function_field() const { return header_field(kFunctionAt, kFunctionWidth); }
std::string_view ServiceFrame::body() const {
  return bytes_.substr(kHeaderLength, bytes_.size() - kHeaderLength - 1);
}
bool ServiceFrame::big5_readable() const {
  if (big5_readable_ < 0) {
    // ASCII reads alike in Big5: the table is needed from the first other
    // byte on.
    const std::string_view body = this->body();
    std::size_t plain = 0;
    for (; plain + 8 <= body.size(); plain += 8) {
      std::uint64_t word;
      std::memcpy(&word, body.data() + plain, sizeof word);
      if (word & 0x8080808080808080ull) break;
    }
    big5_readable_ = big5_valid(body.substr(plain)) ? 1 : 0;
  }
  return big5_readable_ == 1;
}

namespace {

// One field of a body known to decode: plain ASCII (most fields) copied
// straight, the rest through the Big5 table. Empty and one-character texts
// come out as the interpreter's shared ones, as str.split gives them.
PyObject* field_text(std::string_view bytes, bool ascii) {
  if (!ascii) return decode_big5(bytes).release().ptr();
  PyObject* text = bytes.size() == 1 ? PyUnicode_FromOrdinal(static_cast<unsigned char>(bytes[0]))
                                     : PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 0x7F);
  if (!text) throw py::error_already_set();
  if (bytes.size() > 1) std::memcpy(PyUnicode_1BYTE_DATA(text), bytes.data(), bytes.size());
  return text;
}

// The text a field made the last time at each position: order reports
// repeat most of their fields (account, broker, product, empty ones), so a
// field whose bytes are those of last time at its place takes the same
// (immutable) text instead of a new one. Shared by every client under the
// GIL; nothing between the look-up and the store can run Python code.
class RepeatedFields {
 public:
  PyObject* text(std::size_t position, std::string_view bytes, bool ascii) {
    if (bytes.size() < 2 || position >= kPositions) return field_text(bytes, ascii);
    Slot& slot = slots_[position];
    if (slot.text && slot.bytes == bytes) return Py_NewRef(slot.text);
    PyObject* made = field_text(bytes, ascii);
    PyObject* earlier = slot.text;
    slot.bytes.assign(bytes);
    slot.text = Py_NewRef(made);
    Py_XDECREF(earlier);
    return made;
  }

 private:
  static constexpr std::size_t kPositions = 64;
  struct Slot {
    std::string bytes;
    PyObject* text = nullptr;
  };
  Slot slots_[kPositions];
};

RepeatedFields& repeated_fields() {
  static auto* fields = new RepeatedFields();  // kept for the process: it holds Python objects
  return *fields;
}

}  // namespace

std::size_t ServiceFrame::body_parts(std::string_view* parts, std::size_t capacity) const {
  const std::string_view body = this->body();
  const char* at = body.data();
  const char* const end = at + body.size();
  std::size_t count = 0;
  for (;;) {
    const auto* separator = static_cast<const char*>(std::memchr(at, kFieldSeparator, static_cast<std::size_t>(end - at)));
    const char* part_end = separator ? separator : end;
    if (count < capacity) parts[count] = std::string_view(at, static_cast<std::size_t>(part_end - at));
    ++count;
    if (!separator) return count;
    at = separator + 1;
  }
}

py::object ServiceFrame::part_text(std::size_t position, std::string_view bytes, bool ascii) const {
  return py::reinterpret_steal<py::object>(repeated_fields().text(position, bytes, ascii));
}

py::list ServiceFrame::fields() const {
  if (!fields_) fields_ = split_fields();
  return py::reinterpret_borrow<py::list>(fields_);
}

py::list ServiceFrame::split_fields() const {
  const std::string_view body = this->body();
  if (big5_readable()) {
    // Cut first, then decode each field: the separator is never the second
    // byte of a Big5 character, so the parts are those of the decoded text,
    // without decoding the body whole and splitting the text a second time.
    py::list fields(static_cast<std::size_t>(std::count(body.begin(), body.end(), kFieldSeparator)) + 1);
    RepeatedFields& repeated = repeated_fields();
    std::size_t start = 0;
    Py_ssize_t at = 0;
    bool ascii = true;
    for (std::size_t i = 0; i <= body.size(); ++i) {
      if (i == body.size() || body[i] == kFieldSeparator) {
        PyList_SET_ITEM(fields.ptr(), at, repeated.text(static_cast<std::size_t>(at), body.substr(start, i - start), ascii));
        ++at;
        start = i + 1;
        ascii = true;
      } else if (body[i] & 0x80) {
        ascii = false;
      }
    }
    return fields;
  }
  // Not Big5: decoded whole, so the error names the body's own positions.
  py::str text = decode_big5(body);
  py::str separator(std::string(1, kFieldSeparator));
  return py::reinterpret_steal<py::list>(owned_or_throw(PyUnicode_Split(text.ptr(), separator.ptr(), -1)).release());
}

bool stripped_equals(py::handle text, const char* expected) {
  return equals(stripped_text(text), expected);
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

py::str query_value(py::handle value) { return py::str(percent_encode(utf8_of(py::str(value)))); }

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

namespace {

// `mapping.get(key)` of a dict (borrowed), null when absent or not a dict.
PyObject* dict_get(py::handle mapping, PyObject* key) {
  if (!PyDict_Check(mapping.ptr())) return nullptr;
  PyObject* value = PyDict_GetItemWithError(mapping.ptr(), key);
  if (!value && PyErr_Occurred()) throw py::error_already_set();
  return value;
}

// A new reference to record.name, or null (error cleared) when it has none.
PyObject* attribute_or_null(PyObject* record, const char* name) {
  PyObject* value = PyObject_GetAttrString(record, name);
  if (!value) PyErr_Clear();
  return value;
}

bool is_nonempty_text(PyObject* value) { return value && PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value) > 0; }

// Whether `value` is a text equal to `expected` or empty.
bool empty_or_equal(PyObject* value, PyObject* expected) {
  if (!value || !PyUnicode_Check(value)) return false;
  return PyUnicode_GET_LENGTH(value) == 0 || PyUnicode_Compare(value, expected) == 0;
}

// matchqty + delqty of a record when both are ints; -1 otherwise.
long long settled_lots(PyObject* record) {
  long long sum = 0;
  for (const char* name : {"matchqty", "delqty"}) {
    py::object value = py::reinterpret_steal<py::object>(attribute_or_null(record, name));
    if (!value || !PyLong_CheckExact(value.ptr())) return -1;
    const long long lots = PyLong_AsLongLong(value.ptr());
    if (lots == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return -1;
    }
    sum += lots;
  }
  return sum;
}

}  // namespace

// Copies the reloaded values into the record the indexes already hold for
// the same order, and files that record in place of the reloaded one: two
// records of one order would each tell half of its story (fills found by
// sequence number on one, reports and changes by order number on the other).
void IndexSnapshot::keep_live_records(py::handle logic, py::dict& orders,
                                      std::span<const char* const> fields) const {
  py::object live_orders = logic.attr("_ordernoData");
  py::object live_networks = logic.attr("_NetWorkidIndex");
  PyObject *orderno, *reloaded;
  Py_ssize_t at = 0;
  while (PyDict_Next(orders.ptr(), &at, &orderno, &reloaded)) {
    PyObject* held = dict_get(live_orders, orderno);
    if (!held) held = dict_get(orders_, orderno);
    if (!held) {
      py::object networkid = py::reinterpret_steal<py::object>(attribute_or_null(reloaded, "networkid"));
      if (is_nonempty_text(networkid.ptr())) {
        held = dict_get(live_networks, networkid.ptr());
        if (!held) held = dict_get(networks_, networkid.ptr());
        py::object its_orderno = held ? py::reinterpret_steal<py::object>(attribute_or_null(held, "orderno"))
                                      : py::object();
        if (held && !empty_or_equal(its_orderno.ptr(), orderno)) held = nullptr;  // another order's id
      }
    }
    if (!held || held == reloaded) continue;
    const long long held_lots = settled_lots(held);
    const bool newer = changed(held) || (held_lots >= 0 && held_lots > settled_lots(reloaded));
    if (!newer) {
      for (const char* name : fields) {
        PyObject* value = attribute_or_null(reloaded, name);
        if (!value) continue;
        const int stored = PyObject_SetAttrString(held, name, value);
        Py_DECREF(value);
        if (stored != 0) throw py::error_already_set();
      }
    }
    // Replacing the value of an existing key keeps the iteration valid.
    if (PyDict_SetItem(orders.ptr(), orderno, held) != 0) throw py::error_already_set();
  }
}

void IndexSnapshot::keep_absent(py::handle from, py::dict& target) {
  if (!PyDict_Check(from.ptr())) return;
  PyObject *key, *record;
  Py_ssize_t at = 0;
  while (PyDict_Next(from.ptr(), &at, &key, &record)) {
    if (PyDict_SetDefault(target.ptr(), key, record) == nullptr) throw py::error_already_set();
  }
}

void IndexSnapshot::install(py::handle logic, py::dict orders, py::dict networks,
                            std::span<const char* const> fields, bool keep_previous) const {
  // Plain dict operations on text keys and attribute stores only: the
  // interpreter switches threads only while running Python code, so the
  // receive thread cannot apply a report between the merge and the swap.
  keep_newer(logic.attr("_ordernoData"), orders_, orders);
  keep_newer(logic.attr("_NetWorkidIndex"), networks_, networks);
  if (keep_previous) {
    keep_absent(logic.attr("_ordernoData"), orders);
    keep_absent(orders_, orders);
    keep_absent(logic.attr("_NetWorkidIndex"), networks);
    keep_absent(networks_, networks);
  }
  keep_live_records(logic, orders, fields);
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
