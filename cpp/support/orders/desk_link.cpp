// An order client's set-up, servers, connection events and the frames of
// the order service: the connection confirmation (sequence prefix, report
// subscriptions) and the order reports, fills and refusals that reach the
// script's on_reply and on_match as the order logic's live records.
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/python/gil.hpp"
#include "support/orders/service.hpp"
#include "support/orders/state.hpp"
#include "support/orders/vocabulary.hpp"
#include "support/orders/desk.hpp"
#include "support/orders/report_view.hpp"
#include "support/orders/report_line.hpp"
#include "support/records/field_lists.hpp"
#include "support/records/report_records.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

namespace velmora::support::order_desk {

using detail::global;
using detail::N;

namespace {

namespace oc = order_client;

constexpr const char* kNotAllowedToConnect = "不允許連線";
constexpr const char* kNoSuchServer = "不存在主機名稱";
constexpr char kHeadConnected = '\x02';
constexpr char kHeadMessage = '\x30';

py::object settings_field(py::handle self, const char* name) {
  return self.attr(N("_usersettings")).attr(N(name));
}

// A disabled client refuses the server queries, with or without an
// on_error to tell (before start() and after close() it has no link).
bool refuses_server_query(py::handle self) { return equals_false(self.attr(N("_enabled"))); }

py::object server_query_refusal(py::handle self) {
  py::str refusal = py::str(global(self, "Error").attr(N("MSG011")));
  client::report(self, refusal);
  return py::make_tuple(false, refusal);
}

// A failure met while one frame is handled: to on_error, then to the log.
void report_frame_failure(py::handle self, py::handle detail) {
  py::str failure = concat({py::str("wirelink_on_message -Exception "), detail});
  client::report(self, failure);
  client::log(self, failure);
}

// A script callback with one argument, when it is set. Guarded on its own:
// one that raises is reported, and a fill's on_match still follows a
// raising on_reply.
void deliver(py::handle self, const char* name, py::handle value) {
  py::object callback = py::getattr(self, N(name));  // `name` is a string literal
  if (callback.is_none()) return;
  guarded_operation([&] { call(callback, {value}); },
                    [&](py::error_already_set& error) { report_frame_failure(self, error_text(error)); });
}

bool is_users_account(py::handle self, py::handle record) {
  const py::object settings = owned(PyObject_GetAttr(self.ptr(), N("_usersettings").ptr()));
  const py::object accounts = owned(PyObject_GetAttr(settings.ptr(), N("accounts").ptr()));
  const py::object account = owned(PyObject_GetAttr(record.ptr(), N("investoracno").ptr()));
  if (PyDict_CheckExact(accounts.ptr())) {  // dict.get without its bound method
    PyObject* found = PyDict_GetItemWithError(accounts.ptr(), account.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return found && found != Py_None;
  }
  return !accounts.attr(N("get"))(account).is_none();
}

// The prefix is the first five bytes of the confirmation's `seq` field,
// whatever characters they hold; set_beginseq trims it, and blanks leave
// prefix and serial as they were. Five bytes that are no UTF-8 (a character
// cut at the fifth byte) are reported and numbering goes on as before; the
// subscriptions go out either way, or no report would reach the client.
void confirm_connection(py::handle self, const oc::ServiceFrame& frame) {
  py::object logic = self.attr(N("_replylogic"));
  const std::string_view prefix = frame.seq_prefix();
  PyObject* text = PyUnicode_DecodeUTF8(prefix.data(), static_cast<Py_ssize_t>(prefix.size()), "strict");
  if (text) {
    logic.attr(N("set_beginseq"))(py::reinterpret_steal<py::str>(text));
  } else if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    PyErr_Clear();
    report_frame_failure(self, concat({py::str("sequence prefix "), py::repr(py::bytes(prefix.data(), prefix.size())),
                                       py::str(" is not UTF-8; numbering goes on from the previous prefix")}));
  } else {
    throw py::error_already_set();
  }
  oc::subscribe_reports(self, logic);
}

// The report record kind the order logic declares under `record` (a
// Desk's report or fill record name).
ReportKind report_kind(const char* record) {
  for (ReportKind kind : {ReportKind::Response300, ReportKind::Response301, ReportKind::Response310,
                          ReportKind::Response311}) {
    if (std::strcmp(report_layout(kind).name, record) == 0) return kind;
  }
  throw std::logic_error(std::string("no report record named ") + record);
}

// logic.<method>(rules.<record>(fields), seq). While the record class and
// the logic's method are exactly ours, the logic reads the report straight
// from the fields, without the record no script would see; otherwise the
// record is made (directly while its class is the declared one) and the
// method called.
py::object read_report(py::handle logic, py::handle rules, const char* method, const char* record,
                       const oc::ServiceFrame& frame, py::handle seq) {
  const ReportKind kind = report_kind(record);
  const py::object cls = class_attribute(rules, N(record));
  if (is_declared_report_class(kind, cls)) {
    if (ReportReader reader = registered_reader(logic, method, kind)) {
      return reader(logic, frame.big5_readable() ? ReportView::of_frame(kind, frame)
                                                 : ReportView::of_fields(kind, frame.fields()),
                    seq);
    }
  }
  return logic.attr(N(method))(make_report(kind, cls, frame.fields()), seq);
}

void handle_report(py::handle self, const Desk& desk, const oc::ServiceFrame& frame) {
  // A body that is no Big5 fails here, before its line is logged.
  if (!frame.big5_readable()) frame.fields();
  oc::log_report_line(self, frame);
  py::object logic = self.attr(N("_replylogic"));
  py::object spec = global(self, "ServiceSpec");
  if (frame.function_is(class_attribute(spec, N(desk.report_function)))) {
    py::object record = read_report(logic, global(self, desk.rules), "parse_reply", desk.report_record, frame, frame.seq());
    if (!is_users_account(self, record)) return;
    deliver(self, "on_reply", record);
  } else if (frame.function_is(class_attribute(spec, N(desk.fill_function)))) {
    py::object result = read_report(logic, global(self, desk.rules), "parse_match", desk.fill_record, frame, frame.seq());
    if (result.is_none()) return;
    py::object order = result[py::int_(0)];
    py::object fill = result[py::int_(1)];
    if (!is_users_account(self, order)) return;
    deliver(self, "on_reply", order);
    deliver(self, "on_match", fill);
  } else if (frame.function_is(class_attribute(spec, N("HMDEAL_ORDER")))) {  // the acknowledgement code of both sides
    py::str code = frame.return_code();
    if (oc::stripped_equals(code, "0")) return;
    py::object record = logic.attr(N("parse_error"))(code, frame.fields()[py::int_(0)], stripped_text(frame.seq()));
    deliver(self, "on_reply", record);
  }
}

}  // namespace

namespace detail {

py::object global(py::handle self, const char* name) { return client::module_global(self, name); }

}  // namespace detail

// ---- set-up and servers ------------------------------------------------------------

void init(py::handle self, const Desk& desk) {
  self.attr(N("_usersettings")) = py::none();
  self.attr(N("_wirelink")) = py::none();
  self.attr(N("logger")) = py::none();
  self.attr(N("_enabled")) = false;
  for (const char* name : {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"}) {
    py::setattr(self, name, py::none());
  }
  self.attr(N("_replylogic")) = global(self, desk.rules)();
  self.attr(N("last_disconnect_seconds")) = 0;
  self.attr(N("last_disconnect_status")) = false;
}

void start(py::handle self, const Desk& desk) {
  py::object settings = self.attr(N("_usersettings"));
  client::open_log(self, desk.log_file);
  py::object raw = global(self, "Raw");
  py::set heads;
  heads.add(raw.attr(N("HEAD_CONNECTED")));
  heads.add(raw.attr(N("HEAD_VIPMSG")));
  py::object link = client::open_link(self, settings.attr(N(desk.server_ip)), settings.attr(N(desk.server_port)),
                                      global(self, "ServiceSpec").attr(N("alive"))(), heads);
  self.attr(N("_enabled")) = settings.attr(N(desk.auth));
  self.attr(N("_limmiter")) = global(self, "Limiter")(settings.attr(N(desk.limit_counts)), 1000);
  self.attr(N("weblink")) = global(self, "Weblink")(settings.attr(N("url")), "");
  if (equals_false(self.attr(N("_enabled")))) return;
  if (link.attr(N("host")).is_none()) {
    client::report(self, py::str(kNotAllowedToConnect));
    client::log(self, py::str(kNotAllowedToConnect));
    return;
  }
  connect(self);
  reload_working_orders(self, desk);
}

void connect(py::handle self) {
  if (equals_false(self.attr(N("_enabled")))) return;
  py::object link = self.attr(N("_wirelink"));
  client::log(self, concat({py::str("connecting to server "), py::str(link.attr(N("host"))), py::str(" "),
                            py::str(link.attr(N("port")))}));
  link.attr(N("connect"))();
}

py::object get_current_server(py::handle self) {
  if (refuses_server_query(self)) return server_query_refusal(self);
  py::object link = self.attr(N("_wirelink"));
  return py::make_tuple(link.attr(N("host")), link.attr(N("port")));
}

py::object get_server_list(py::handle self, const Desk& desk) {
  if (refuses_server_query(self)) return server_query_refusal(self);
  return settings_field(self, desk.server_list);
}

py::object set_sever_by_name(py::handle self, const Desk& desk, py::handle servername) {
  client::log(self, concat({py::str("set_severbyname "), py::str(servername), py::str(" begin")}));
  if (equals_false(self.attr(N("_enabled")))) {
    client::report(self, py::str(kNotAllowedToConnect));
    return py::none();
  }
  py::object server = settings_field(self, desk.server_list).attr(N("get"))(servername);
  if (server.is_none()) {
    client::report(self, py::str(kNoSuchServer));
    return py::bool_(false);
  }
  py::object link = self.attr(N("_wirelink"));
  link.attr(N("host")) = server.attr(N("ip"));
  link.attr(N("port")) = server.attr(N("port"));
  connect(self);
  client::log(self, py::str("set_severbyname OK"));
  return py::bool_(true);
}

// The link stops before the settings go: none of its handlers may run on a
// client whose settings are gone (a report would be lost to a failure).
void close(py::handle self) {
  self.attr(N("_enabled")) = false;
  client::stop_link(self);
  self.attr(N("_usersettings")) = py::none();
  client::close_log(self);
}

// ---- connection events --------------------------------------------------------------

void on_connected(py::handle self, py::handle event) {
  guarded_operation([&] {
      client::log(self, event);
      client::throttle_rearm(self);
      py::object userid = settings_field(self, "userid");
      py::object frame = global(self, "ServiceSpec").attr(N("connecting"))(userid.attr(N("encode"))("utf-8"));
      client::send(self, frame);
      client::callback(self, self.attr(N("on_connected")));
    }, [&](py::error_already_set& error) {
    py::str failure = concat({py::str("wirelink_on_connected -Exception "), error_text(error)});
    client::report(self, failure);
    client::log(self, failure);
  });
}

void on_disconnected(py::handle self, py::handle event) {
  client::log(self, event);
  client::throttle_start_clock(self);
  if (client::throttle_open(self)) {
    client::report(self, py::str("disconnected"));
    client::throttle_reported(self);
  }
  client::callback(self, self.attr(N("on_disonnected")));
}

void on_alive(py::handle self, py::handle event) { client::log(self, event); }

void on_link_error(py::handle self, py::handle error) {
  client::log(self, error);
  if (client::throttle_open(self)) {
    client::report(self, concat({py::str("_wirelink_on_error -Exception "), py::str(error)}));
  }
}

void callback_method(py::handle self, py::handle callback, py::args args) {
  std::vector<PyObject*> items;
  for (py::handle arg : args) items.push_back(arg.ptr());
  client::callback(self, callback, items.data(), items.size());
}

void on_message(py::handle self, const Desk& desk, py::handle message) {
  guarded_operation([&] {
      const oc::ServiceFrame frame(message);
      if (frame.head() == kHeadConnected) {
        confirm_connection(self, frame);
      } else if (frame.head() == kHeadMessage) {
        handle_report(self, desk, frame);
      }
    }, [&](py::error_already_set& error) {
    report_frame_failure(self, error_text(error));
  });
}

// ---- the class ------------------------------------------------------------------

void bind_methods(py::object cls, const Desk& desk, EntryFunction order, const char* order_doc,
                  EntryFunction replace_order, const char* replace_doc) {
  const Desk* d = &desk;
  client::method(cls, "__init__", [d](py::handle self) { init(self, *d); });
  client::method(cls, "start", [d](py::handle self) { start(self, *d); });
  client::method(cls, "_connect", &connect);
  client::method(cls, "get_current_server", &get_current_server);
  client::method(cls, "get_server_list", [d](py::handle self) { return get_server_list(self, *d); });
  client::method(
      cls, "set_sever_by_name",
      [d](py::handle self, py::handle name) { return set_sever_by_name(self, *d, name); },
      py::arg("servername"));
  client::method(
      cls, "_wirelink_on_message", [d](py::handle self, py::handle message) { on_message(self, *d, message); },
      py::arg("message"));
  client::method(cls, "_wirelink_on_connected", &on_connected, py::arg("error"));
  client::method(cls, "_wirelink_on_disconnected", &on_disconnected, py::arg("error"));
  client::method(cls, "_wirelink_on_alive", &on_alive, py::arg("error"));
  client::method(cls, "_wirelink_on_error", &on_link_error, py::arg("error"));
  client::method(cls, "_callback", &callback_method);
  client::method(cls, "reload_working_orders", [d](py::handle self) { return reload_working_orders(self, *d); });
  client::method(
      cls, "_normalize_orderreply",
      [d](py::handle self, py::handle record) { normalize_orderreply(self, *d, record); }, py::arg("orderreply"));
  client::method(cls, "order", order, py::arg("obj"), order_doc);
  client::method(cls, "replace_order", replace_order, py::arg("obj"), replace_doc);
  client::method(
      cls, "query_reply",
      [d](py::handle self, py::handle actno, py::handle count, py::handle network_start, py::handle network_end,
          py::handle time_start, py::handle time_end, py::handle workingorder) {
        return query(self, d->replies, {actno, count, network_start, network_end, time_start, time_end},
                     workingorder, true);
      },
      py::arg("actno"), py::arg("num_of_query"), py::arg("network_id_start"), py::arg("network_id_end"),
      py::arg("begin_order_time"), py::arg("end_order_time"), py::arg("workingorder") = "");
  client::method(
      cls, "query_match",
      [d](py::handle self, py::handle actno, py::handle count, py::handle network_start, py::handle network_end,
          py::handle time_start, py::handle time_end) {
        return query(self, d->matches, {actno, count, network_start, network_end, time_start, time_end},
                     py::handle(), true);
      },
      py::arg("actno"), py::arg("num_of_query"), py::arg("network_id_start"), py::arg("network_id_end"),
      py::arg("begin_match_time"), py::arg("end_match_time"));
  client::method(cls, "close", &close);
}

}  // namespace velmora::support::order_desk
