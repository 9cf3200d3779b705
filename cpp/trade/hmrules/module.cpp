// velmora.trade.hmrules: the class Hmrules, its constants and nested records,
// and the bindings of its methods.
#include "hmrules.hpp"
#include "support/python/modules.hpp"
#include "support/orders/state.hpp"
#include "support/records/records.hpp"
#include "support/records/report_records.hpp"
#include "support/orders/report_view.hpp"
#include "support/python/errors.hpp"

namespace hmrules {

vs::OrderVocabulary words;

namespace {

template <typename F, typename... Extra>
void method(py::handle cls, const char* name, F&& f, Extra... extra) {
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), extra...);
}

}  // namespace

}  // namespace hmrules

PYBIND11_MODULE(hmrules, m) {
  velmora::support::install_error_translation(m);
  using namespace hmrules;
  m.doc() = "Domestic order logic: requests, sequence numbers, order records and their states.";
  vs::import_names(m, "datetime", {"datetime"});
  vs::import_module(m, "threading");
  vs::star_import(m, "velmora.core.common");
  vs::star_import(m, "velmora.core.wirelink");
  vs::star_import(m, "velmora.trade.hmrecs");

  py::object cls = vs::declare_namespace(m, "Hmrules", vs::order_constants());
  words = vs::OrderVocabulary(m, cls);
  words.prepare({"DOrderReply", "DMatchReply"});
  vs::declare_request_record(cls, "Send200", &send200_layout());
  vs::publish_request_layout(m, &send200_layout());
  vs::declare_report_record(cls, vs::ReportKind::Response300);
  vs::declare_report_record(cls, vs::ReportKind::Response301);

  cls.attr("__init__") = py::cpp_function(&vs::init_order_state, py::name("init"), py::is_method(cls));
  method(cls, "set_beginseq", &vs::set_sequence_prefix, py::arg("seq"));
  method(cls, "order_send", &order_send, py::arg("obj"));
  // The order clients also read reports straight from their frames through
  // these readers while the methods are the class's own.
  vs::define_report_method(cls, "parse_reply", vs::ReportKind::Response300, &parse_reply);
  vs::define_report_method(cls, "parse_match", vs::ReportKind::Response301, &parse_match);
  method(
      cls, "parse_error",
      [](py::handle self, py::handle returncode, py::handle message, py::handle seq) {
        return vs::refuse_request(words, self, returncode, message, seq);
      },
      py::arg("returncode"), py::arg("message"), py::arg("seq"));
  // Class-level: order entry calls them through the class with the request alone.
  cls.attr("convert_to_bytes") =
      py::staticmethod(py::cpp_function(&convert_to_bytes, py::name("convert_to_bytes"), py::arg("obj")));
  cls.attr("convert_to_str") =
      py::staticmethod(py::cpp_function(&convert_to_str, py::name("convert_to_str"), py::arg("obj")));
  method(cls, "getseq", &vs::next_sequence);
  // For the order client: a request whose frame could not be written is
  // taken back (booking removed, the order's state and terms restored).
  method(cls, "order_unsend", &vs::take_back_booking, py::arg("seq"));
  // Once order_send, getseq and convert_to_bytes are all in place.
  vs::publish_order_send(cls, &send200_layout(), &order_send_values);

  vs::add_native_report_hook(m, cls, {vs::ReportKind::Response300, vs::ReportKind::Response301});
}
