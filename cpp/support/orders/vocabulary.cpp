#include "support/orders/vocabulary.hpp"

#include "support/wire/msgtime.hpp"
#include "support/orders/state.hpp"
#include "support/orders/report_view.hpp"

#include <climits>
#include <stdexcept>

namespace velmora::support {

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

void OrderVocabulary::prepare(std::initializer_list<const char*> names) {
  for (const char* record : names) records_.emplace_back(record, new RecordType(global(record)));
}

const RecordType* OrderVocabulary::prepared(const char* record) const {
  for (const auto& [name, type] : records_) {
    if (name == record) return type;
  }
  return nullptr;
}

py::object class_attribute(py::handle cls, py::handle key) {
  if (Py_IS_TYPE(cls.ptr(), &PyType_Type)) {
    PyObject* own = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    PyObject* value = PyDict_GetItemWithError(own, key.ptr());
    if (value && !Py_TYPE(value)->tp_descr_get) return py::reinterpret_borrow<py::object>(value);
    if (!value && PyErr_Occurred()) throw py::error_already_set();
  }
  return cls.attr(key);
}

py::object OrderVocabulary::constant(const char* constant_name) const {
  return class_attribute(logic_, name(constant_name));
}

py::object OrderVocabulary::make(const char* record) const {
  if (prepared(record)) return fill(record).finish();
  return global(record)();
}

RecordFill OrderVocabulary::fill(const char* record) const {
  const RecordType* type = prepared(record);
  if (!type) throw std::logic_error(std::string("record class not prepared: ") + record);
  return RecordFill(*type, global(record));
}

void OrderVocabulary::begin_pending(RecordFill& record, const py::str& seq) const {
  record.set(name("seq"), seq);
  record.set(name("ordertime"), now("%H:%M:%S"));
  record.set(name("mdate"), now(kRecordTime));
}

void OrderVocabulary::end_pending(RecordFill& record, const RequestValues& request) const {
  for (const char* field : {"matchqty", "nomatchqty", "delqty"}) record.set(name(field), py::int_(0));
  record.set(name("statuscode"), constant("START"));
  record.set(name("orderstatus"), constant("ORDERING"));
  request.copy_to(record, {"ae", "odrmedia", "order_src"});
  record.set(name("tradedate"), now("%Y%m%d"));
  request.copy_to(record, {"op", "aeflag", "loginid", "note"});
  record.set(name("rawstatus"), py::str("1"));
}

py::str OrderVocabulary::now(const char* pattern) const { return local_time_text(module_, pattern); }

void OrderVocabulary::set_state(py::handle record, OrderState state) const {
  static constexpr const char* kStates[][2] = {
      {"ORDERED", "ORDERED_CODE"},         {"ORDEREDCANCEL", "ORDEREDCANCEL_CODE"},
      {"ORDEREDDEL", "ORDEREDDEL_CODE"},   {"ORDEREDCHANGE", "ORDEREDCHANGE_CODE"},
      {"MATCHEDPART", "MATCHEDPART_CODE"}, {"MATCHED", "MATCHED_CODE"}};
  const auto& [status, code] = kStates[static_cast<int>(state)];
  record.attr(name("orderstatus")) = constant(status);
  record.attr(name("statuscode")) = constant(code);
}

bool OrderVocabulary::shows_done(py::handle record) const {
  const py::object status = record.attr(name("orderstatus"));
  const py::object code = record.attr(name("statuscode"));
  return (is(status, "MATCHED") && is(code, "MATCHED_CODE")) ||
         (is(status, "ORDEREDCANCEL") && is(code, "ORDEREDCANCEL_CODE"));
}

namespace {

// An int's value when it is exactly an int that fits (not a bool, nor a
// subclass whose arithmetic could be its own).
bool exact_count(py::handle value, long long& count) {
  if (!PyLong_CheckExact(value.ptr())) return false;
  int overflow = 0;
  count = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow == 0 && count > LLONG_MIN / 2 && count < LLONG_MAX / 2;
}

}  // namespace

bool OrderVocabulary::is_done(py::handle record) const {
  if (shows_done(record)) return true;
  const py::object orderqty = record.attr(name("orderqty"));
  long long ordered = 0, matched = 0, removed = 0;
  const bool counted = exact_count(orderqty, ordered);
  if (counted ? ordered <= 0 : !(orderqty > py::int_(0))) return false;
  const py::object matchqty = record.attr(name("matchqty"));
  const py::object delqty = record.attr(name("delqty"));
  // The same sums and comparison in plain integers while all three are ints.
  if (counted && exact_count(matchqty, matched) && exact_count(delqty, removed)) return matched + removed >= ordered;
  return (matchqty + delqty) >= orderqty;
}

std::optional<OrderState> OrderVocabulary::keep_done(py::handle record, OrderState state,
                                                     py::handle matchqty) const {
  if (shows_done(record)) return std::nullopt;
  if (state == OrderState::filled || state == OrderState::cancelled) return state;
  const py::object orderqty = record.attr(name("orderqty"));
  return py::reinterpret_borrow<py::object>(matchqty) >= orderqty ? OrderState::filled : OrderState::cancelled;
}

void copy_state(py::handle record, py::handle report) {
  record.attr(name("orderstatus")) = report.attr(name("orderstatus"));
  record.attr(name("statuscode")) = report.attr(name("statuscode"));
}

void copy_state(py::handle record, const ReportView& report) {
  record.attr(name("orderstatus")) = report.get("orderstatus");
  record.attr(name("statuscode")) = report.get("statuscode");
}

void append_flag(py::handle record, py::handle flag) {
  record.attr(name("rawstatus")) = py::object(record.attr(name("rawstatus"))) + py::reinterpret_borrow<py::object>(flag);
}

py::object refuse_request(const OrderVocabulary& words, py::handle self, py::handle returncode,
                          py::handle message, py::handle seq) {
  const py::object key = stripped_text(seq);
  if (equals(key, "")) return py::none();
  py::object record = index_get(self, "_SeqData", key);
  if (!record) {
    record = index_get(self, "_NewSeqData", key);
    if (!record) return py::none();
    restore_refused_terms(self, key);
  }
  record.attr("orderstatus") = py::str("中台回覆錯誤:") + py::reinterpret_borrow<py::object>(returncode) +
                               py::str(" ") + py::reinterpret_borrow<py::object>(message);
  record.attr("statuscode") = py::str("9999");
  record.attr("mdate") = words.now(kRecordTime);
  return record;
}

}  // namespace velmora::support
