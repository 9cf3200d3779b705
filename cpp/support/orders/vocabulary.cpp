/*
 * Supplies the texts and codes that order records carry and applies them: it looks constants up on
 * the logic's class, fills new pending records, sets or copies states, and decides whether an
 * order is finished. Constants are resolved by name at each use, so a class that redefines one
 * changes what is written and what is compared. Two process-wide caches, valid only under the GIL,
 * keep those lookups cheap and rely on the class's version tag to notice changes. Helpers that
 * take a plain Python record wrap it in OrderFields, do the work there and must end with write().
 */
#include "support/orders/vocabulary.hpp"

#include "support/wire/msgtime.hpp"
#include "support/orders/state.hpp"
#include "support/orders/report_view.hpp"
#include "support/python/address_table.hpp"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace velmora::support {

// Builds a fresh table on each call, in the order listed. set_state, shows_done and end_pending
// ask for these entries by name, so renaming one here means changing it there as well.
std::vector<std::pair<std::string, py::object>> order_constants() {
  static constexpr const char* kConstants[][2] = {
      {"START", "STAR"},
      {"ORDERING", "委託中"},
      {"ORDERINGCANCEL", "取消中"},
      {"ORDERINGDEL", "減量中"},
      {"ORDERINGCHANGE", "改價中"},
      {"ORDERED", "委託成功"},
      {"ORDEREDCANCEL", "刪單成功"},
      {"ORDEREDDEL", "減量成功"},
      {"ORDEREDCHANGE", "改價成功"},
      {"MATCHED", "完全成交"},
      {"MATCHEDPART", "部份成交"},
      {"ORDERED_CODE", "0000"},
      {"ORDEREDCANCEL_CODE", "0002"},
      {"ORDEREDDEL_CODE", "0001"},
      {"ORDEREDCHANGE_CODE", "0006"},
      {"MATCHED_CODE", "0004"},
      {"MATCHEDPART_CODE", "0003"},
      {"ERR1", "委託傳送失敗"},
      {"ERR1_CODE", "ERR1"},
      {"ERR3", "驗章失敗"},
      {"ERR3_CODE", "ERR3"},
      {"ERR2", "尚未開盤,委託傳送失敗"},
      {"ERR2_CODE", "ERR2"},
      {"ERR5", "已收盤,委託傳送失敗"},
      {"ERR5_CODE", "ERR5"},
      {"NEW_ORDER", "0"},
      {"CANCEL_ORDER", "4"},
      {"DELETE_ORDER", "5"},
      {"CHANGE_ORDER", "m"},
      {"ERROR_REPLY", "8"},
      {"PART_MATCH", "1"},
      {"FULL_MATCH", "2"},
      {"ODRSRC", "s"},
      {"ODRMEDIA", ""},
      {"ORDER_SRC", "A"},
      {"INFOR_SRC", "999"},
  };
  std::vector<std::pair<std::string, py::object>> table;
  for (const auto& [name, value] : kConstants) table.emplace_back(name, py::str(value));
  return table;
}

// Looks each class up once, now, and keeps a RecordType for it. If a name is prepared twice, the
// earlier entry is the one prepared() finds.
void OrderVocabulary::prepare(std::initializer_list<const char*> names) {
  for (const char* record : names) records_.emplace_back(record, new RecordType(global(record)));
}

const RecordType* OrderVocabulary::prepared(const char* record) const {
  for (const auto& [name, type] : records_) {
    if (name == record) return type;
  }
  return nullptr;
}

namespace {

// Values whose type can neither be a descriptor nor change (no __class__
// assignment): found once, they read the same while their class's dict does.
bool settled_value(PyObject* value) {
  return PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyBytes_CheckExact(value) ||
         Py_IS_TYPE(value, &PyType_Type);
}

// The class attributes found so far, by class, name and the class's version
// tag: any change to the class's dict or bases gives the class a new tag (and
// tags are never handed out twice), so an entry whose tag still matches names
// a value the class's dict still holds. Read and written under the GIL.
PyObject* remembered_attribute(PyTypeObject* type, PyObject* key, bool remember) {
  struct Slot {
    PyTypeObject* type;
    PyObject* key;  // held: an address is only a name while its text lives
    unsigned int version;
    PyObject* value;  // borrowed from the class's dict
  };
  static Slot slots[256];
  // Without a valid tag there is nothing to compare a remembered value against, so the class is
  // neither read from nor entered in the table.
  if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG)) return nullptr;
  Slot* slot = address_slot(
      slots, key, type, [&](const Slot& at) { return at.type == type && at.key == key; },
      [](const Slot& at) { return !at.key; });
  if (!slot) return nullptr;
  if (slot->key && slot->version == type->tp_version_tag) return slot->value;
  if (!remember) return nullptr;
  // Only the class's own dict is consulted. The slot borrows its value, so that dict has to be
  // what keeps the value alive; an inherited attribute is not remembered.
  PyObject* value = PyDict_GetItemWithError(type->tp_dict, key);
  if (!value || !settled_value(value)) return nullptr;
  // The key gets its reference only when an empty slot is first taken. A slot refilled after a tag
  // change already holds this same key, and a second reference would never be released.
  if (!slot->key) Py_INCREF(key);
  *slot = {type, key, type->tp_version_tag, value};
  return value;
}

}  // namespace

// Tries the remembered value, then the class's own dict, then the full attribute lookup. The
// shortcuts are limited to classes whose metaclass is exactly `type`, because another metaclass
// may define its own attribute access.
py::object class_attribute(py::handle cls, py::handle key) {
  if (Py_IS_TYPE(cls.ptr(), &PyType_Type)) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (PyObject* known = remembered_attribute(type, key.ptr(), false)) return py::reinterpret_borrow<py::object>(known);
    PyObject* own = type->tp_dict;
    PyObject* value = PyDict_GetItemWithError(own, key.ptr());
    // A value with a `__get__`, such as a function or a property, must be bound by the normal
    // lookup, so it falls through to `cls.attr`.
    if (value && !Py_TYPE(value)->tp_descr_get) {
      // Gives the class a version tag where it can have one.
      _PyType_Lookup(type, key.ptr());
      // Must follow the lookup above: remembering is refused while the class has no valid version
      // tag.
      remembered_attribute(type, key.ptr(), true);
      return py::reinterpret_borrow<py::object>(value);
    }
    if (!value && PyErr_Occurred()) throw py::error_already_set();
  }
  // Also serves inherited names, and raises AttributeError when the name is found nowhere.
  return cls.attr(key);
}

// The cache compares the address of `constant_name`, not its characters, and keeps the pointer.
// Callers must therefore pass string literals; a reused buffer could match a slot filled for a
// different text.
py::object OrderVocabulary::constant(const char* constant_name) const {
  // Each report asks for a dozen constants by the same literals: the value
  // found for a (class, literal) is remembered while the class's version tag
  // says its dict has not changed, as class_attribute remembers by name.
  struct Slot {
    PyTypeObject* type;
    const char* literal;
    unsigned int version;
    PyObject* value;  // borrowed from the class's dict
  };
  static Slot slots[256];  // touched under the GIL only
  auto* type = reinterpret_cast<PyTypeObject*>(logic_.ptr());
  Slot* slot = nullptr;
  if (Py_IS_TYPE(logic_.ptr(), &PyType_Type)) {
    slot = address_slot(
        slots, constant_name, type, [&](const Slot& at) { return at.literal == constant_name && at.type == type; },
        [](const Slot& at) { return !at.literal; });
    if (slot && slot->literal && (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) &&
        slot->version == type->tp_version_tag) {
      return py::reinterpret_borrow<py::object>(slot->value);
    }
  }
  const py::handle key = name(constant_name);
  py::object value = class_attribute(logic_, key);
  // Stored only if the class's own dict holds this very object, since the slot keeps a borrowed
  // pointer. A value inherited from a base is returned but looked up again next time.
  if (slot && (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && settled_value(value.ptr()) &&
      PyDict_GetItemWithError(type->tp_dict, key.ptr()) == value.ptr()) {
    *slot = {type, constant_name, type->tp_version_tag, value.ptr()};
  }
  // The dict lookup in the condition above returns null both for an absent key and for a failure;
  // this raises the failure.
  if (PyErr_Occurred()) throw py::error_already_set();
  return value;
}

// Two exact str objects are compared directly, by identity first and then by content. Anything
// else, such as a str subclass, goes through Python's `==`, which may run its own code and raise.
bool OrderVocabulary::is(py::handle value, const char* constant_name) const {
  const py::object expected = constant(constant_name);
  if (PyUnicode_CheckExact(value.ptr()) && PyUnicode_CheckExact(expected.ptr())) {
    return value.ptr() == expected.ptr() || _PyUnicode_Equal(value.ptr(), expected.ptr());
  }
  return value.equal(expected);
}

// A prepared class is built through its RecordType with no field set; any other is called without
// arguments.
py::object OrderVocabulary::make(const char* record) const {
  if (prepared(record)) return fill(record).finish();
  return global(record)();
}

// Unlike make(), this has no fallback: prepare() must have been given the name, otherwise it
// throws std::logic_error.
RecordFill OrderVocabulary::fill(const char* record) const {
  const RecordType* type = prepared(record);
  if (!type) throw std::logic_error(std::string("record class not prepared: ") + record);
  return RecordFill(*type, global(record));
}

void OrderVocabulary::begin_pending(RecordFill& record, py::handle seq) const {
  record.set(name("seq"), seq);
  record.set(name("ordertime"), now("%H:%M:%S"));
  record.set(name("mdate"), now(kRecordTime));
}

// Completes a record started by begin_pending: nothing matched, open or removed yet, and the state
// still that of a request being sent.
void OrderVocabulary::end_pending(RecordFill& record, const RequestValues& request) const {
  for (const char* field : {"matchqty", "nomatchqty", "delqty"}) record.set(name(field), py::int_(0));
  record.set(name("statuscode"), constant("START"));
  record.set(name("orderstatus"), constant("ORDERING"));
  request.copy_to(record, {"ae", "odrmedia", "order_src"});
  record.set(name("tradedate"), now("%Y%m%d"));
  request.copy_to(record, {"op", "aeflag", "loginid", "note"});
  // The flag text starts as "1" and append_flag extends it on the right, so adding "4" gives "14".
  record.set(name("rawstatus"), py::str("1"));
}

py::str OrderVocabulary::now(const char* pattern) const { return local_time_text(module_, pattern); }

void OrderVocabulary::set_state(OrderFields& record, OrderState state) const {
  // Indexed by the integer value of OrderState, so the rows must stay in the enum's order and a
  // new enumerator needs a row here.
  static constexpr const char* kStates[][2] = {
      {"ORDERED", "ORDERED_CODE"},         {"ORDEREDCANCEL", "ORDEREDCANCEL_CODE"},
      {"ORDEREDDEL", "ORDEREDDEL_CODE"},   {"ORDEREDCHANGE", "ORDEREDCHANGE_CODE"},
      {"MATCHEDPART", "MATCHEDPART_CODE"}, {"MATCHED", "MATCHED_CODE"}};
  const auto& [status, code] = kStates[static_cast<int>(state)];
  record.set(OrderField::orderstatus, constant(status));
  record.set(OrderField::statuscode, constant(code));
}

void OrderVocabulary::set_state(py::handle record, OrderState state) const {
  OrderFields fields(record);
  set_state(fields, state);
  fields.write();
}

// Status and code must both match the same final state. With the default texts, "完全成交" with "0004"
// is done, while "完全成交" with "0003" is not.
bool OrderVocabulary::shows_done(OrderFields& record) const {
  const py::object status = record.value(OrderField::orderstatus);
  const py::object code = record.value(OrderField::statuscode);
  const auto reads = [&](const py::object& value, const char* name) {
    const py::object expected = constant(name);
    record.outside(expected);
    if (PyUnicode_CheckExact(value.ptr()) && PyUnicode_CheckExact(expected.ptr())) {
      return value.ptr() == expected.ptr() || _PyUnicode_Equal(value.ptr(), expected.ptr());
    }
    return value.equal(expected);
  };
  return (reads(status, "MATCHED") && reads(code, "MATCHED_CODE")) ||
         (reads(status, "ORDEREDCANCEL") && reads(code, "ORDEREDCANCEL_CODE"));
}

bool OrderVocabulary::is_done(OrderFields& record) const {
  if (shows_done(record)) return true;
  const Count ordered = record.count(OrderField::orderqty);
  // Without a positive ordered quantity the sum below proves nothing: 0 matched plus 0 removed
  // would already reach 0.
  if (!(ordered > 0)) return false;
  const Count matched = record.count(OrderField::matchqty);
  const Count removed = record.count(OrderField::delqty);
  // Matched and removed quantities count together: of 10 ordered, 6 matched and 4 removed leave
  // nothing open, even if the status does not say so yet.
  return matched + removed >= ordered;
}

bool OrderVocabulary::is_done(py::handle record) const {
  OrderFields fields(record);
  return is_done(fields);
}

// Picks the final state for an order that has ended. Nothing is returned when the record already
// shows one, so it is not overwritten. Any state other than filled or cancelled is replaced
// according to the quantity: with 10 ordered, a `matchqty` of 10 gives filled and 4 gives
// cancelled.
std::optional<OrderState> OrderVocabulary::keep_done(OrderFields& record, OrderState state,
                                                     const Count& matchqty) const {
  if (shows_done(record)) return std::nullopt;
  if (state == OrderState::filled || state == OrderState::cancelled) return state;
  return matchqty >= record.count(OrderField::orderqty) ? OrderState::filled : OrderState::cancelled;
}

void copy_state(py::handle record, py::handle report) {
  record.attr(name("orderstatus")) = report.attr(name("orderstatus"));
  record.attr(name("statuscode")) = report.attr(name("statuscode"));
}

// Takes the report's own texts as they are, without checking them against the constants.
void copy_state(OrderFields& record, const ReportView& report) {
  record.set(OrderField::orderstatus, report.get("orderstatus"));
  record.set(OrderField::statuscode, report.get("statuscode"));
}

void copy_state(py::handle record, const ReportView& report) {
  OrderFields fields(record);
  copy_state(fields, report);
  fields.write();
}

void append_flag(OrderFields& record, py::handle flag) {
  const py::object flags = record.value(OrderField::rawstatus);
  // Python's `+` makes a new object, and the field is set only if that succeeds. Flags and
  // addition must be of types that add; None plus a str raises TypeError and leaves `rawstatus` as
  // it was.
  PyObject* joined = PyNumber_Add(flags.ptr(), record.outside(flag).ptr());
  if (!joined) throw py::error_already_set();
  record.set(OrderField::rawstatus, py::reinterpret_steal<py::object>(joined));
}

void append_flag(py::handle record, py::handle flag) {
  OrderFields fields(record);
  append_flag(fields, flag);
  fields.write();
}

// Marks the record of a refused request and returns it, or None when the number is blank or names
// no record in either index.
py::object refuse_request(const OrderVocabulary& words, py::handle self, py::handle returncode,
                          py::handle message, py::handle seq) {
  const py::object key = stripped_text(seq);
  if (equals(key, "")) return py::none();
  py::object record = index_get(self, "_SeqData", key);
  if (!record) {
    record = index_get(self, "_NewSeqData", key);
    if (!record) return py::none();
    // Only requests found in `_NewSeqData` get earlier terms back. This runs before the refusal's
    // own status, code and time are written.
    restore_refused_terms(self, key);
  }
  // `returncode` and `message` must be str, as the concatenation raises TypeError otherwise. Code
  // "E1" with message "x" reads "中台回覆錯誤:E1 x".
  record.attr("orderstatus") = py::str("中台回覆錯誤:") + py::reinterpret_borrow<py::object>(returncode) +
                               py::str(" ") + py::reinterpret_borrow<py::object>(message);
  record.attr("statuscode") = py::str("9999");
  // A new `mdate` shows that an answer reached the record, which keeps a later take_back_booking
  // from undoing it.
  record.attr("mdate") = words.now(kRecordTime);
  return record;
}

}  // namespace velmora::support
