/*
 * Carries out the steps the futures market-data clients have in common. What lasts between calls
 * is kept as attributes of the Python client object `self`, so the settings must stand in
 * `_usersettings` before start runs. start opens the log and the link, copies the permission and
 * connects; from then on the link drives the handlers bound by bind_events, which register the
 * subscriptions again after a connect and hold back repeated reports of an outage. Queries send a
 * frame and wait on an answer queue, while subscription calls test the registry's limit and book
 * entries. begin_close and end_close are the two ends of a teardown whose middle the caller
 * supplies.
 */
#include "support/clients/tape_client.hpp"

#include <vector>

#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/python/kit.hpp"
#include "support/python/modules.hpp"

namespace velmora::support::tape {

bool disabled(py::handle self) { return equals_false(self.attr("_enabled")); }

void init_link_state(py::handle self) {
  self.attr("_usersettings") = py::none();
  self.attr("_wirelink") = py::none();
  self.attr("logger") = py::none();
  self.attr("_enabled") = false;
}

void init_throttle(py::handle self) {
  self.attr("timeoutinterval") = 30;
  self.attr("last_disconnect_seconds") = 0;
  self.attr("last_disconnect_status") = false;
}

py::object open_tape_link(py::handle self, const char* log_file, const char* ip_setting, const char* port_setting,
                          const char* real_head, const char* query_head) {
  // The log is opened before anything that can fail on a missing setting or QuoteSpec name.
  client::open_log(self, log_file);
  py::object settings = self.attr("_usersettings");
  py::object spec = client::module_global(self, "QuoteSpec");
  py::object heartbeat = spec.attr("alive")("API");
  // A set, so a client whose pushed frames and replies share one head registers it once.
  py::set heads;
  heads.add(spec.attr(real_head));
  heads.add(spec.attr(query_head));
  return client::open_link(self, settings.attr(ip_setting), settings.attr(port_setting), heartbeat, heads);
}

void connect(py::handle self) {
  py::object link = self.attr("_wirelink");
  client::log(self, py::str("connecting to server ") + py::str(link.attr("host")) + py::str(" ") +
                        py::str(link.attr("port")));
  link.attr("connect")();
}

void switch_server(py::handle self, py::handle server, void (*connect)(py::handle)) {
  py::object link = self.attr("_wirelink");
  // The new address must be on the link before connecting, because connect reads host and port
  // from there.
  link.attr("host") = server.attr("ip");
  link.attr("port") = server.attr("port");
  // This is the `connect` argument, which hides the function of the same name above, so the
  // client's own steps run too. An exception from it skips the OK line below.
  connect(self);
  client::log(self, py::str("set_severbyname OK"));
}

py::object current_server(py::handle self) {
  py::object link = self.attr("_wirelink");
  return py::make_tuple(link.attr("host"), link.attr("port"));
}

py::tuple refusal(py::handle self, py::handle text) {
  client::report(self, text);
  return py::make_tuple(false, text);
}

void import_tape_modules(py::module_ module, const char* records_module) {
  for (const char* source : {"velmora.core.wirelink", "velmora.core.logger", "velmora.core.common",
                             "velmora.core.error", records_module, "velmora.core.weblink"}) {
    star_import(module, source);
  }
}

namespace {

// A client without the attribute gives None here instead of raising AttributeError.
py::object callback_slot(py::handle self, const char* name) { return py::getattr(self, name, py::none()); }

}  // namespace

void on_connected(py::handle self, py::handle event, void (*register_again)(py::handle)) {
  // The order matters: the user is announced before any subscription is sent, and the script's
  // callback comes last, so it finds the subscriptions already registered. An exception in one
  // step skips the later ones; if register_again fails, for instance, the script is not told of
  // the connection.
  guarded_operation([&] {
      client::log(self, event);
      client::throttle_rearm(self);
      py::object spec = client::module_global(self, "QuoteSpec");
      client::send(self, spec.attr("connecting")(self.attr("_usersettings").attr("userid")));
      register_again(self);
      client::callback(self, callback_slot(self, "on_connected"));
    }, [&](py::error_already_set& error) {
    py::str text = py::str("wirelink_on_connected -Exception ") + error_text(error);
    client::report(self, text);
    client::log(self, text);
  });
}

void on_disconnected(py::handle self, py::handle event) {
  client::log(self, event);
  // The outage clock is started before the throttle is asked, and the outage is marked as reported
  // only once the report has gone out. The script's callback below does not depend on the throttle
  // and runs for each disconnection.
  client::throttle_start_clock(self);
  if (client::throttle_open(self)) {
    client::report(self, py::str("disconnected"));
    client::throttle_reported(self);
  }
  // The attribute is looked up under exactly this spelling; changing it here would leave the
  // callbacks that scripts have set unfound.
  client::callback(self, callback_slot(self, "on_disonnected"));
}

void guarded_callback(py::handle self, py::handle callback, py::args args) {
  // These are borrowed pointers; `args` holds the references until the callback returns.
  std::vector<PyObject*> items;
  items.reserve(args.size());
  for (py::handle arg : args) items.push_back(arg.ptr());
  client::callback(self, callback, items.data(), items.size());
}

void bind_events(py::object cls, void (*register_again)(py::handle), LinkErrorReport error_report,
                 void (*close)(py::handle)) {
  // The function pointer is captured by value because the bound method outlives this call.
  client::method(
      cls, "_wirelink_on_connected",
      [register_again](py::handle self, py::handle event) { on_connected(self, event, register_again); },
      py::arg("error"));
  client::method(cls, "_wirelink_on_disconnected", &on_disconnected, py::arg("error"));
  client::method(cls, "_wirelink_on_alive", [](py::handle self, py::handle event) { client::log(self, event); },
                 py::arg("error"));
  // The lambda keeps a copy of `error_report`, but its `label` is only a pointer, so that text
  // must live as long as the class does, as a string literal will. The throttle limits on_error
  // alone; the log gets the error in either order.
  client::method(
      cls, "_wirelink_on_error",
      [error_report](py::handle self, py::handle error) {
        if (error_report.log_first) client::log(self, error);
        if (client::throttle_open(self)) client::report(self, py::str(error_report.label) + py::str(error));
        if (!error_report.log_first) client::log(self, error);
      },
      py::arg("error"));
  client::method(cls, "_callback", &guarded_callback, py::arg("callback"));
  client::method(cls, "close", close);
}

void bind_setup(py::object cls, const SetupMethods& methods) {
  client::method(cls, "__init__", methods.init);
  client::method(cls, "start", methods.start);
  client::method(cls, "_connect", methods.connect);
  client::method(cls, "get_current_server", methods.get_current_server, "目前連結主機");
  client::method(cls, "get_server_list", methods.get_server_list, "透過可連結主機");
  client::method(cls, "set_sever_by_name", methods.set_sever_by_name, py::arg("servername"), "透過主機名稱切換連結主機");
}

void start(py::handle self, const StartPlan& plan, bool (*enabled)(py::handle), void (*connect)(py::handle)) {
  py::object link =
      open_tape_link(self, plan.log_file, plan.ip_setting, plan.port_setting, plan.real_head, plan.query_head);
  py::object settings = self.attr("_usersettings");
  // The flag is copied before `enabled` is called, so that a test reading `_enabled` sees the new
  // session's value. When the test says no, start returns without a report, leaving the log and
  // the link object open but unconnected.
  self.attr("_enabled") = settings.attr(plan.permission);
  if (!enabled(self)) return;
  py::object host = link.attr("host");
  // A host of None always counts as no server. An empty text does so only with
  // `empty_host_is_none`; without that flag, start goes on to connect.
  if (host.is_none() || (plan.empty_host_is_none && !truthy(host))) {
    py::str text("不允許連線");
    client::report(self, text);
    client::log(self, text);
    return;
  }
  self.attr("technicalanalysisclient") =
      client::module_global(self, "Weblink")(settings.attr("technical_analysis_ip"), plan.bars_route);
  // Connecting comes last, so the handlers it may set off find `technicalanalysisclient` in place.
  // As in switch_server, this calls the argument.
  connect(self);
}

void begin_close(py::handle self) {
  self.attr("_enabled") = false;
  client::stop_link(self);
}

void end_close(py::handle self) { client::close_log(self); }

std::optional<py::object> ask(py::handle self, py::handle kind, PyObject* queue, py::handle frame,
                              const std::function<bool(py::handle)>& matches) {
  const double timeout = client::query_timeout(self);
  py::object answers = py::reinterpret_borrow<py::object>(self).attr(queue);
  // Sending is handed over as a function, which leaves ask_for to choose the moment the frame goes
  // out relative to its work on the queue.
  return client::ask_for(self, kind, answers, [&] { client::send(self, frame); }, matches, timeout);
}

void report_timeout(py::handle self, const char* label) {
  py::str text = py::str(label) + py::str(" -timeout");
  client::report(self, text);
  client::log(self, text);
}

bool registry_full(py::handle self, py::handle registry, const char* limit_setting) {
  py::object limit = self.attr("_usersettings").attr(limit_setting);
  // Compared by Python's own rules, so the limit need not be a C integer: with a limit of 200, 199
  // entries leave room and 200 are full. A limit that cannot be compared with an int gives -1, and
  // the TypeError is thrown on.
  const int full = PyObject_RichCompareBool(py::int_(py::len(registry)).ptr(), limit.ptr(), Py_GE);
  if (full < 0) throw py::error_already_set();
  return full == 1;
}

void book(py::handle registry, py::handle entry, bool subscribe) {
  // Membership goes by Python equality, not identity. Testing it first keeps a repeated
  // subscription from adding a second entry, and keeps `remove` from raising ValueError for an
  // entry that is not there.
  const int held = PySequence_Contains(registry.ptr(), entry.ptr());
  if (held < 0) throw py::error_already_set();
  if (subscribe && !held) registry.attr("append")(entry);
  if (!subscribe && held) registry.attr("remove")(entry);
}

py::tuple failed_call(py::handle self, const py::error_already_set& error, const char* exception_prefix,
                      const char* failure_prefix) {
  py::str text = error_text(error);
  py::str report = py::str(exception_prefix) + text;
  client::report(self, report);
  client::log(self, report);
  // The returned text does not pass through client::report or client::log, so it is scrubbed here.
  return py::make_tuple(false, client::scrub(self, py::str(failure_prefix) + text));
}

}  // namespace velmora::support::tape
