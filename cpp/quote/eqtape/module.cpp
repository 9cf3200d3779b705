// velmora.quote.eqtape: the client of the securities market-data service,
// listed and over-the-counter stocks and indices, and its code table Format.
#include "eqtape.hpp"

#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"
#include "support/records/records.hpp"

namespace velmora::eqtape {

// Scans the four-entry table and returns a pointer into it, which stays valid for the life of the
// process and is not the caller's to free. An unknown name gives nullptr: register_again skips
// such a kind, while run_subscription uses the result directly, so every kind in kSubscriptions
// needs an entry here.
const SubscriptionKind* subscription_kind(std::string_view name) {
  for (const SubscriptionKind& kind : kSubscriptionKinds) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

bool disabled(py::handle self) { return support::equals_false(self.attr("_enabled")); }

py::object message_text(py::handle self, const char* member) {
  return support::client::module_global(self, "Error").attr(member);
}

// `head` and `code` are attribute names resolved at call time, such as "REG_ITEM" and "Data06", so
// a misspelt one raises AttributeError only when a frame is built.
py::object request_frame(py::handle self, const char* head, const char* code, py::handle item) {
  py::object spec = support::client::module_global(self, "EqtapeSpec");
  py::object userid = self.attr("_usersettings").attr("userid");
  return spec.attr("data")(userid, spec.attr(head), spec.attr("TransCode").attr(code), item);
}

void refuse_control_characters(py::handle item) {
  if (support::client::has_control_character(item)) {
    throw py::value_error("item must not hold control characters");
  }
}

// Two separate shields, so a failing on_error still leaves the text in the log.
void report_from_link(py::handle self, py::handle text) {
  shield_link_thread("Eqtape.on_error", [&] { support::client::report(self, text); });
  shield_link_thread("Eqtape.logger", [&] { support::client::log(self, text); });
}

}  // namespace velmora::eqtape

namespace ve = velmora::eqtape;
namespace vs = velmora::support;
namespace py = pybind11;

PYBIND11_MODULE(eqtape, m) {
  vs::install_error_translation(m);
  m.doc() = "現貨行情\n註冊接收即時和查詢";
  vs::star_import(m, "velmora.core.wirelink");
  vs::import_names(m, "velmora.core.error", {"Error"});
  vs::star_import(m, "velmora.quote.eqrecs");
  vs::import_names(m, "velmora.core.logger", {"BackgroundLogger"});
  vs::import_module(m, "queue");

  // OTC members do not mirror the listed numbering: index data is Data10 ("10") but OTC_Data12
  // ("33"), and open/close data is Data12 ("12") but OTC_Data11 ("32").
  vs::declare_namespace(m, "Format",
                        {{"Data01", py::str("1")},
                         {"Data03", py::str("3")},
                         {"Data06", py::str("6")},
                         {"Data10", py::str("10")},
                         {"Data12", py::str("12")},
                         {"OTC_Data01", py::str("22")},
                         {"OTC_Data03", py::str("24")},
                         {"OTC_Data06", py::str("27")},
                         {"OTC_Data11", py::str("32")},
                         {"OTC_Data12", py::str("33")}});

  ve::make_record_builders(py::module_::import("velmora.quote.eqrecs"), m);

  // These names must match construct_client and the slots in kRecordCodes letter for letter.
  // call_script_slot reads a missing attribute as None, so a mismatch there would raise no error.
  py::object cls = vs::client::declare(
      m, "Eqtape",
      {"on_error", "on_connected", "on_disonnected", "on_base_data", "on_tick_data",
       "on_tick_data_open_close", "on_index_data", "on_otc_base_data", "on_otc_tick_data",
       "on_otc_tick_data_open_close", "on_otc_index_data"},
      "現貨行情");
  ve::bind_setup(cls);
  ve::bind_queries(cls);
  ve::bind_subscriptions(cls);
  ve::bind_dispatch(cls);
  ve::bind_events(cls);
  ve::bind_close(cls);
}
