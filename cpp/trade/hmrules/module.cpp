// velmora.trade.hmrules: the class Hmrules, its constants and nested records,
// and the bindings of its methods.
#include "hmrules.hpp"
#include "support/modules.hpp"
#include "support/msgtime.hpp"
#include "support/order_state.hpp"
#include "support/records.hpp"
#include "support/report_records.hpp"

namespace hmrules {

namespace vs = velmora::support;

py::handle module;
py::handle rules_class;

py::object constant(const char* name) { return rules_class.attr(name); }

bool is(py::handle value, const char* name) { return value.equal(constant(name)); }

py::str now_text(const char* pattern) {
  return py::str(vs::format_local_time(vs::local_time(module), pattern));
}

void set_state(py::handle record, State state) {
  static constexpr const char* kStates[][2] = {
      {"ORDERED", "ORDERED_CODE"},             {"ORDEREDCANCEL", "ORDEREDCANCEL_CODE"},
      {"ORDEREDDEL", "ORDEREDDEL_CODE"},       {"ORDEREDCHANGE", "ORDEREDCHANGE_CODE"},
      {"MATCHEDPART", "MATCHEDPART_CODE"},     {"MATCHED", "MATCHED_CODE"}};
  const auto& [status, code] = kStates[static_cast<int>(state)];
  record.attr("orderstatus") = constant(status);
  record.attr("statuscode") = constant(code);
}

void copy_state(py::handle record, py::handle report) {
  record.attr("orderstatus") = get(report, "orderstatus");
  record.attr("statuscode") = get(report, "statuscode");
}

void append_flag(py::handle record, py::handle flag) {
  record.attr("rawstatus") = get(record, "rawstatus") + py::reinterpret_borrow<py::object>(flag);
}

namespace {

std::vector<std::pair<std::string, py::object>> constants() {
  std::vector<std::pair<std::string, py::object>> table;
  auto text = [&](const char* name, const char* value) { table.emplace_back(name, py::str(value)); };
  text("START", "STAR");
  text("ORDERING", "委託中");
  text("ORDERINGCANCEL", "取消中");
  text("ORDERINGDEL", "減量中");
  text("ORDERINGCHANGE", "改價中");
  text("ORDERED", "委託成功");
  text("ORDEREDCANCEL", "刪單成功");
  text("ORDEREDDEL", "減量成功");
  text("ORDEREDCHANGE", "改價成功");
  text("MATCHED", "完全成交");
  text("MATCHEDPART", "部份成交");
  text("ORDERED_CODE", "0000");
  text("ORDEREDCANCEL_CODE", "0002");
  text("ORDEREDDEL_CODE", "0001");
  text("ORDEREDCHANGE_CODE", "0006");
  text("MATCHED_CODE", "0004");
  text("MATCHEDPART_CODE", "0003");
  text("ERR1", "委託傳送失敗");
  text("ERR1_CODE", "ERR1");
  text("ERR3", "驗章失敗");
  text("ERR3_CODE", "ERR3");
  text("ERR2", "尚未開盤,委託傳送失敗");
  text("ERR2_CODE", "ERR2");
  text("ERR5", "已收盤,委託傳送失敗");
  text("ERR5_CODE", "ERR5");
  text("NEW_ORDER", "0");
  text("CANCEL_ORDER", "4");
  text("DELETE_ORDER", "5");
  text("CHANGE_ORDER", "m");
  text("ERROR_REPLY", "8");
  text("PART_MATCH", "1");
  text("FULL_MATCH", "2");
  text("ODRSRC", "s");
  text("ODRMEDIA", "");
  text("ORDER_SRC", "A");
  text("INFOR_SRC", "999");
  return table;
}

template <typename F, typename... Extra>
void method(py::handle cls, const char* name, F&& f, Extra... extra) {
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), extra...);
}

}  // namespace

}  // namespace hmrules

PYBIND11_MODULE(hmrules, m) {
  namespace vs = velmora::support;
  using namespace hmrules;
  m.doc() = "Domestic order logic: requests, sequence numbers, order records and their states.";
  module = m;
  vs::import_names(m, "datetime", {"datetime"});
  vs::import_module(m, "threading");
  vs::star_import(m, "velmora.core.common");
  vs::star_import(m, "velmora.core.wirelink");
  vs::star_import(m, "velmora.trade.hmrecs");

  py::object cls = vs::declare_namespace(m, "Hmrules", constants());
  rules_class = cls;
  vs::declare_request_record(cls, "Send200", &send200_layout());
  vs::declare_report_record(cls, vs::ReportKind::Response300);
  vs::declare_report_record(cls, vs::ReportKind::Response301);

  cls.attr("__init__") = py::cpp_function(&vs::init_order_state, py::name("init"), py::is_method(cls));
  method(cls, "set_beginseq", &vs::set_sequence_prefix, py::arg("seq"));
  method(cls, "order_send", &order_send, py::arg("obj"));
  method(cls, "parse_reply", &parse_reply, py::arg("obj"), py::arg("seq"));
  method(cls, "parse_match", &parse_match, py::arg("obj"), py::arg("seq"));
  method(cls, "parse_error", &parse_error, py::arg("returncode"), py::arg("message"), py::arg("seq"));
  // Class-level: order entry calls them through the class with the request alone.
  cls.attr("convert_to_bytes") =
      py::staticmethod(py::cpp_function(&convert_to_bytes, py::name("convert_to_bytes"), py::arg("obj")));
  cls.attr("convert_to_str") =
      py::staticmethod(py::cpp_function(&convert_to_str, py::name("convert_to_str"), py::arg("obj")));
  method(cls, "getseq", &vs::next_sequence);
  // For the order client: a request whose frame could not be written is
  // taken back (booking removed, the order's fields restored).
  method(cls, "order_unsend", &order_unsend, py::arg("seq"));

  vs::add_native_report_hook(m, cls, {vs::ReportKind::Response300, vs::ReportKind::Response301});
}
