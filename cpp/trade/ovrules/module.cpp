// velmora.trade.ovrules: the class Ovrules, its constants and nested records,
// and the bindings of its methods.
#include "ovrules.hpp"
#include "support/python/modules.hpp"
#include "support/orders/state.hpp"
#include "support/records/records.hpp"
#include "support/records/report_records.hpp"
#include "support/orders/report_view.hpp"
#include "support/python/errors.hpp"

namespace ovrules {

vs::OrderVocabulary words;

namespace {

template <typename F, typename... Extra>
void method(py::handle cls, const char* name, F&& f, Extra... extra) {
  cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls), extra...);
}

// A method that reads nothing of its instance: called through the class, any
// object may stand in the instance's place.
template <typename F>
void request_method(py::handle cls, const char* name, F&& f) {
  py::cpp_function function(std::forward<F>(f), py::name(name), py::arg("self"), py::arg("obj"));
  PyObject* method = PyInstanceMethod_New(function.ptr());
  if (!method) throw py::error_already_set();
  cls.attr(name) = py::reinterpret_steal<py::object>(method);
}

}  // namespace

}  // namespace ovrules

PYBIND11_MODULE(ovrules, m) {
  velmora::support::install_error_translation(m);
  using namespace ovrules;
  m.doc() = "Foreign order logic: requests, sequence numbers, order records and their states.";
  vs::import_names(m, "datetime", {"datetime"});
  vs::import_module(m, "threading");
  vs::star_import(m, "velmora.core.common");
  vs::star_import(m, "velmora.core.wirelink");
  vs::star_import(m, "velmora.trade.ovrecs");

  py::object cls = vs::declare_namespace(m, "Ovrules", vs::order_constants());
  words = vs::OrderVocabulary(m, cls);
  words.prepare({"FOrderReply", "FMatchReply"});
  vs::declare_request_record(cls, "Send210", &send210_layout());
  vs::publish_request_layout(m, &send210_layout());
  vs::declare_report_record(cls, vs::ReportKind::Response310);
  vs::declare_report_record(cls, vs::ReportKind::Response311);

  cls.attr("__init__") = py::cpp_function(&vs::init_order_state, py::name("init"), py::is_method(cls));
  method(cls, "set_beginseq", &vs::set_sequence_prefix, py::arg("seq"));
  method(cls, "order_send", &order_send, py::arg("obj"));
  // The order clients also read reports straight from their frames through
  // these readers while the methods are the class's own.
  vs::define_report_method(cls, "parse_reply", vs::ReportKind::Response310, &parse_reply);
  vs::define_report_method(cls, "parse_match", vs::ReportKind::Response311, &parse_match);
  method(
      cls, "parse_error",
      [](py::handle self, py::handle returncode, py::handle message, py::handle seq) {
        return vs::refuse_request(words, self, returncode, message, seq);
      },
      py::arg("returncode"), py::arg("message"), py::arg("seq"));
  request_method(cls, "convert_to_bytes", &convert_to_bytes);
  request_method(cls, "convert_to_str", &convert_to_str);
  method(cls, "getseq", &vs::next_sequence);
  // For the order client: a request whose frame could not be written is
  // taken back (booking removed, the order's state and terms restored).
  method(cls, "order_unsend", &vs::take_back_booking, py::arg("seq"));
  // Once order_send, getseq and convert_to_bytes are all in place.
  vs::publish_order_send(cls, &send210_layout(), &order_send_values);

  vs::add_native_report_hook(m, cls, {vs::ReportKind::Response310, vs::ReportKind::Response311});
}
