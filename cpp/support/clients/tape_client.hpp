// What the two futures market-data clients (the domestic and the foreign
// tape) share as clients, beyond reading frames (tape.hpp): the state a new
// client starts with, the link's set-up and connection, the connection
// events, close(), and the bookkeeping of a subscription call. Where the two
// differ (texts, setting names, the permission test, what a registry holds)
// the caller passes its own or keeps the step itself.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <optional>

#include "support/clients/client.hpp"
#include "support/clients/tape.hpp"

namespace velmora::support::tape {
namespace py = pybind11;

// The permission test of the public operations: `_enabled == False` (a
// client whose flag is None or any other value counts as enabled).
bool disabled(py::handle self);

// ---- set-up ------------------------------------------------------------------

// The imports of a tape module: every name of velmora.core.wirelink, .logger,
// .common, .error, then of `records_module`, then of velmora.core.weblink.
void import_tape_modules(py::module_ module, const char* records_module);

// A new client's settings, link, log and permission: none, none, none, False.
void init_link_state(py::handle self);
// An empty answer queue and an empty reply slot for every kind; `Kinds` is a
// client's kind table, whose entries hold the interned `queue` and `slot`.
template <typename Kinds>
void init_answers(py::handle self, const Kinds& kinds) {
  py::object queue_class = py::module_::import("queue").attr("Queue");
  for (const auto& info : kinds) py::setattr(self, info.queue, queue_class());
  for (const auto& info : kinds) py::setattr(self, info.slot, py::none());
}
// The query time-out (30 seconds) and a disconnection throttle that has
// reported nothing yet.
void init_throttle(py::handle self);

// Opens the client's log `log_file` and its link to the settings' server
// (`ip_setting`, `port_setting`): heartbeat QuoteSpec.alive("API"), frames
// with the heads QuoteSpec.<real_head> and QuoteSpec.<query_head> delivered.
py::object open_tape_link(py::handle self, const char* log_file, const char* ip_setting, const char* port_setting,
                          const char* real_head, const char* query_head);
// Logs "connecting to server <host> <port>" and connects the link (the
// caller tests the permission first).
void connect(py::handle self);
// Points the link at `server` (its `ip` and `port`), connects through the
// client's `connect` and logs "set_severbyname OK". The link's connect()
// retires the connection that is up: afterwards one connection, to the new
// server, and one reader serve the client.
void switch_server(py::handle self, py::handle server, void (*connect)(py::handle));
// What start() reads and opens, per client.
struct StartPlan {
  const char* log_file;      // "hmtape.txt"
  const char* ip_setting;    // settings of the server's address
  const char* port_setting;
  const char* real_head;     // QuoteSpec.<real_head>: pushed frames
  const char* query_head;    // QuoteSpec.<query_head>: replies
  const char* permission;    // settings flag copied into `_enabled`
  const char* bars_route;    // route of the bar service, "/Bar"
  bool empty_host_is_none;   // an empty host text counts as no server
};
// start(): the log and the link opened (open_tape_link), the permission
// copied; then, when `enabled` holds, a link without a server reports
// "不允許連線" to on_error and the log; otherwise the bar service's Weblink
// is made and the client's `connect` called.
void start(py::handle self, const StartPlan& plan, bool (*enabled)(py::handle), void (*connect)(py::handle));
// (host, port) of the link.
py::object current_server(py::handle self);
// A refusal of a call that answers (ok, text): `text` to on_error, and
// (False, text).
py::tuple refusal(py::handle self, py::handle text);

// The set-up and server methods of a client, bound with their help texts.
struct SetupMethods {
  void (*init)(py::handle self);
  void (*start)(py::handle self);
  void (*connect)(py::handle self);
  py::object (*get_current_server)(py::handle self);
  py::object (*get_server_list)(py::handle self);
  py::object (*set_sever_by_name)(py::handle self, py::handle servername);
};
void bind_setup(py::object cls, const SetupMethods& methods);

// ---- connection events ------------------------------------------------------------

// After every connect: announce the user, `register_again` every
// subscription, then tell the script (on_connected). A failure ends the
// handler, reported as "wirelink_on_connected -Exception "; the next
// connection registers everything again.
void on_connected(py::handle self, py::handle event, void (*register_again)(py::handle));
// Logs the event, starts the outage clock, reports "disconnected" when the
// throttle lets it, then tells the script (on_disonnected).
void on_disconnected(py::handle self, py::handle event);
// `_callback(callback, *args)`.
void guarded_callback(py::handle self, py::handle callback, py::args args);

// How a client tells an error its link hands over: "<label><error>" to
// on_error when the throttle lets it, and the error to the log, before or
// after.
struct LinkErrorReport {
  const char* label;  // "wirelink_on_connected -Exception "
  bool log_first;
};
// Binds the link's five handlers, `_callback` and the client's `close`:
// on_connected above with the client's `register_again`, the link's errors
// told as `error_report` says, on_disconnected above, the alive event logged.
void bind_events(py::object cls, void (*register_again)(py::handle), LinkErrorReport error_report,
                 void (*close)(py::handle));

// close(): disable first, then stop the link (its threads joined: no handler
// runs after this), empty the reply slots, `forget_subscriptions`, drop the
// settings, empty every answer queue (an answer that arrived after its query
// gave up must not answer the next session's first query); the log closes last.
void begin_close(py::handle self);
void end_close(py::handle self);
template <typename Kinds>
void close(py::handle self, const Kinds& kinds, void (*forget_subscriptions)(py::handle)) {
  begin_close(self);
  for (const auto& info : kinds) hold(self, info.slot, py::none());
  forget_subscriptions(self);
  self.attr("_usersettings") = py::none();
  for (const auto& info : kinds) client::drain(py::reinterpret_borrow<py::object>(self).attr(info.queue));
  end_close(self);
}

// ---- queries ----------------------------------------------------------------------------

// One query: `frame` sent and the answer awaited on the kind's answer queue
// (the client attribute `queue`) for the client's `timeoutinterval` seconds,
// as client::ask_for does it for `kind`. nullopt on a time-out.
std::optional<py::object> ask(py::handle self, py::handle kind, PyObject* queue, py::handle frame,
                              const std::function<bool(py::handle)>& matches);
// A query that timed out: "<label> -timeout" to on_error and the log.
void report_timeout(py::handle self, const char* label);

// ---- subscription calls --------------------------------------------------------------

// Whether `registry` holds as many entries as the settings' `limit_setting`
// allows, or more.
bool registry_full(py::handle self, py::handle registry, const char* limit_setting);
// Adds `entry` to `registry` on a subscription when it is not there yet;
// removes it on an unsubscription when it is.
void book(py::handle registry, py::handle entry, bool subscribe);
// The answer to an ordinary exception of a subscription call: on_error and
// the log get `exception_prefix` and its text; the caller gets (False,
// `failure_prefix` and its text), secrets masked.
py::tuple failed_call(py::handle self, const py::error_already_set& error, const char* exception_prefix,
                      const char* failure_prefix);

}  // namespace velmora::support::tape
