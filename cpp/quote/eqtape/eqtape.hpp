// Eqtape, the client of the securities market-data service: what its files
// share. The class is a plain Python class whose methods are native and whose
// state lives in its instance attributes (docs/clients.md).
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <string_view>

#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/records/quotes.hpp"

namespace velmora::eqtape {
namespace py = pybind11;

// ---- the service's record codes -------------------------------------------------

// One record code of the service: the record it carries, the reply queue its
// answers go to and the callback its pushes go to.
struct RecordCode {
  std::string_view code;  // decimal text of the transaction code
  support::QuoteKind kind;
  const char* queue;
  const char* slot;
};
inline constexpr std::array<RecordCode, 8> kRecordCodes = {{
    {"1", support::QuoteKind::BaseData, "base_data_queue", "on_base_data"},
    {"22", support::QuoteKind::OTCBaseData, "otc_base_data_queue", "on_otc_base_data"},
    {"6", support::QuoteKind::TickData, "tick_data_queue", "on_tick_data"},
    {"27", support::QuoteKind::TickData, "tick_data_queue", "on_otc_tick_data"},
    {"10", support::QuoteKind::IndexData, "index_data_queue", "on_index_data"},
    {"33", support::QuoteKind::IndexData, "index_data_queue", "on_otc_index_data"},
    {"12", support::QuoteKind::TickDataOpenClose, "tick_data_open_close_queue", "on_tick_data_open_close"},
    {"32", support::QuoteKind::TickDataOpenClose, "tick_data_open_close_queue",
     "on_otc_tick_data_open_close"},
}};

// ---- subscription kinds ------------------------------------------------------------

// What one subscription registers: the transaction codes (names in
// EqtapeSpec.TransCode) sent for an item, in sending order.
struct SubscriptionKind {
  const char* name;  // recorded per item in `_subscribe_kinds`
  std::array<const char*, 3> codes;
  int count;
};
inline constexpr std::array<SubscriptionKind, 4> kSubscriptionKinds = {{
    {"stock", {"Data01", "Data06", "Data12"}, 3},
    {"otc", {"OTC_Data01", "OTC_Data06", "OTC_Data11"}, 3},
    {"index", {"Data10", nullptr, nullptr}, 1},
    {"otc_index", {"OTC_Data12", nullptr, nullptr}, 1},
}};
const SubscriptionKind* subscription_kind(std::string_view name);

// ---- client state and texts ------------------------------------------------------

// Whether the client is disabled: `_enabled` compares equal to False (False or 0).
bool disabled(py::handle self);
// The message text of an Error member ("MSG011").
py::object message_text(py::handle self, const char* member);
// `EqtapeSpec.data(userid, head, TransCode.<code>, item)` with the settings' user id.
py::object request_frame(py::handle self, const char* head, const char* code, py::handle item);
// ValueError when `item` holds a control character: it would forge the fields of a frame.
void refuse_control_characters(py::handle item);

// A report from a link thread: `text` to on_error (when set), then to the log.
// A failure of on_error or of the log is written to sys.unraisablehook and
// the handler goes on: a script's faulty on_error must not drop a healthy
// connection. SystemExit and kin still leave to the link.
void report_from_link(py::handle self, py::handle text);

// Runs `body` on a link thread: an ordinary failure goes to sys.unraisablehook
// naming `where` instead of reaching the link, which would take it for a
// broken connection. SystemExit and kin still leave to the link, which drops
// the connection and reconnects.
template <typename Body>
void shield_link_thread(const char* where, Body&& body) {
  try {
    support::as_python_error(body);
  } catch (py::error_already_set& error) {
    if (!support::is_ordinary(error)) throw;
    error.restore();
    support::write_unraisable(where);
  }
}

// ---- parts of the class, one file each ---------------------------------------------

void bind_setup(py::object cls);          // constructor, start, servers, get_subscribe
void bind_events(py::object cls);         // connection events and _callback
void bind_dispatch(py::object cls);       // _wirelink_on_message
void bind_queries(py::object cls);        // query_*
void bind_subscriptions(py::object cls);  // sub_* / unsub_*
void bind_close(py::object cls);          // close

// Makes the record builders once the record classes exist (module import).
void make_record_builders(py::module_ records, py::module_ module);

}  // namespace velmora::eqtape
