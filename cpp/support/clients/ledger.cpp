/*
 * Carries out synchronous account requests and server switching for Python client objects, with
 * their state kept in instance attributes. declare_client() fills a module and binds the set-up
 * methods; start() then creates `weblink` and `_limmiter`, which requests need and init() does not
 * set. run() sends a request through attempt(), where body() builds what is sent and judge() reads
 * the reply. A Refused thrown on the way becomes an on_error text and a failure result, while
 * other ordinary failures go through caught(), which writes to the log as well.
 */
#include "support/clients/ledger.hpp"

#include <string>

#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/python/gil.hpp"
#include "support/python/modules.hpp"

namespace velmora::support::ledger {

namespace {

constexpr const char* kServicePath = "/WS_GetJson";
constexpr int kWindowMilliseconds = 60000;
constexpr const char* kNotAllowedToConnect = "不允許連線";
constexpr const char* kConnectFailed = "連線失敗";

// init() sets `_enabled` to False, so before start() this check turns a request away before it
// reaches `weblink`, which does not exist yet.
bool disabled(py::handle self) { return equals_false(self.attr("_enabled")); }

// The text of an `Error` entry ("MSG011"), read from the module's table.
py::object message_text(py::handle self, const char* code) {
  return client::module_global(self, "Error").attr(code);
}

void call_if_set(py::handle self, const char* slot) {
  py::object callback = py::getattr(self, slot, py::none());
  if (!callback.is_none()) call(callback);
}

// The outcome of a connection test, told to the script. Its callbacks are
// not guarded: what they raise ends the operation.
void announce(py::handle self, py::handle response) {
  if (truthy(response.attr("ok"))) {
    call_if_set(self, "on_connected");
    return;
  }
  client::report(self, py::str(kConnectFailed));
  call_if_set(self, "on_disconnected");
}

// A server of the map by name; None when the map holds no such name (a name
// that cannot be a key included).
py::object server_named(py::handle servers, py::handle name) {
  // Hashing first tells an unhashable name, such as a list, from a failing lookup: the first
  // clears its TypeError and counts as unknown, the second is raised below.
  if (PyObject_Hash(name.ptr()) == -1) {
    PyErr_Clear();
    return py::none();
  }
  const int found = PySequence_Contains(servers.ptr(), name.ptr());
  if (found < 0) throw py::error_already_set();
  if (found == 0) return py::none();
  return servers[name];
}

py::str prefixed(const Request& request, const char* kind) {
  return py::str(std::string(request.short_name) + kind);
}

// The steps of one account request in their order; a refusal leaves as Refused.
py::object attempt(py::handle self, const Request& request, py::handle actno,
                   const std::function<py::str()>& begin_line,
                   const std::function<py::dict(py::handle)>& body,
                   const std::function<py::object(py::handle)>& judge) {
  // The order matters: a disabled client writes no begin line and never calls the limiter, while a
  // request for an unknown account has already passed through the limiter when it is refused.
  if (disabled(self)) throw Refused{message_text(self, "MSG011")};
  client::log(self, begin_line());
  if (equals_false(self.attr("_limmiter").attr("check_count_by_minute")())) {
    throw Refused{message_text(self, "MSG012")};
  }
  py::object accounts = self.attr("_usersettings").attr("accounts");
  const int known = PySequence_Contains(accounts.ptr(), actno.ptr());
  if (known < 0) throw py::error_already_set();
  if (known == 0) throw Refused{message_text(self, "MSG005")};
  py::dict sent = body(accounts[actno]);
  // The repr is made before the exchange, so one that raises stops the request with nothing sent.
  client::log(self, prefixed(request, " -send ") + py::repr(sent));
  py::object response = self.attr("weblink").attr("query")(py::str(request.function), sent);
  // Logged before `ok` is looked at, so a failed reply leaves its line too; the refusal thrown for
  // it below is only reported, not logged again.
  client::log(self, prefixed(request, " -response ") + py::repr(response));
  if (truthy(response.attr("ok"))) return judge(response.attr("data"));
  throw Refused{response.attr("errormessage")};
}

// What an ordinary failure of a request becomes: on_error first, the log
// second, both "<short> -Exception <message>"; a failure of either goes on
// to the caller.
py::object caught(py::handle self, const Request& request, const py::error_already_set& error) {
  // Masked once for all three uses; the result carries the bare message, while on_error and the
  // log get it behind the "<short> -Exception " prefix.
  py::str message = client::scrub(self, error_text(error));
  py::str text = prefixed(request, " -Exception ") + message;
  client::report(self, text);
  client::log(self, text);
  return result(self, request, false, message, py::none());
}

}  // namespace

// ---- the client ---------------------------------------------------------------------

void init(py::handle self) {
  // `logger` starts as None so that close() works on a client that was never started.
  self.attr("on_error") = py::none();
  self.attr("on_connected") = py::none();
  self.attr("on_disconnected") = py::none();
  self.attr("_usersettings") = py::none();
  self.attr("logger") = py::none();
  self.attr("_enabled") = false;
}

void start(py::handle self, const Twin& twin) {
  py::object settings = self.attr("_usersettings");
  py::object address = settings.attr(twin.address);
  self.attr("weblink") = client::module_global(self, "Weblink")(address, kServicePath);
  // A log left open by an earlier start() is closed before the new one opens.
  client::open_log(self, twin.log_file);
  // Set only after the link and the log were made: if either raises, a fresh client keeps False
  // and goes on refusing requests.
  self.attr("_enabled") = settings.attr(twin.permission);
  self.attr("_limmiter") = client::module_global(self, "Limiter")(settings.attr(twin.limit), kWindowMilliseconds);

  py::str refusal(kNotAllowedToConnect);
  // Without the permission the client keeps its log and link object, but no connection test is
  // made and the refusal goes to on_error alone.
  if (disabled(self)) {
    client::report(self, refusal);
    return;
  }
  if (address.is_none()) {
    // The order shows when on_error raises: the log line survives only if it was written first.
    if (twin.log_before_report) client::log(self, refusal);
    client::report(self, refusal);
    if (!twin.log_before_report) client::log(self, refusal);
    return;
  }
  py::object response = self.attr("weblink").attr("connect_test")();
  announce(self, response);
  // Written after the callbacks, so a callback that raises in announce() also skips this line.
  client::log(self, py::str("connect server -") + py::str(address) + py::str(" ") + py::repr(response));
}

// The result has two shapes: the link's current url, or the tuple (False, text) while the client
// is disabled.
py::object get_current_server(py::handle self) {
  if (disabled(self)) {
    py::object text = message_text(self, "MSG011");
    client::report(self, text);
    return py::make_tuple(false, text);
  }
  return self.attr("weblink").attr("url");
}

py::object get_server_list(py::handle self, const Twin& twin) {
  if (disabled(self)) {
    py::object text = message_text(self, "MSG011");
    client::report(self, text);
    return py::make_tuple(false, text);
  }
  // No copy is made here: the caller gets the same map that set_sever_by_name() searches.
  return self.attr("_usersettings").attr(twin.servers);
}

// Returns None when disabled, False for an unknown name, and otherwise the response of a
// connection test.
py::object set_sever_by_name(py::handle self, const Twin& twin, py::handle servername) {
  client::log(self, py::str("set_severbyname ") + py::str(servername) + py::str(" begin"));
  if (disabled(self)) {
    client::report(self, py::str(kNotAllowedToConnect));
    return py::none();
  }
  py::object server = server_named(self.attr("_usersettings").attr(twin.servers), servername);
  if (server.is_none()) {
    client::report(self, py::str(twin.unknown_server));
    return py::bool_(false);
  }
  py::object weblink = self.attr("weblink");
  // The new address stays in place whatever the test says; nothing here goes back to the former
  // one.
  weblink.attr("change_url")(server.attr("ip"));
  announce(self, weblink.attr("connect_test")());
  client::log(self, py::str("set_severbyname OK"));
  return weblink.attr("connect_test")();
}

void close(py::handle self) {
  // Cleared before the log is closed, so later requests are refused even if closing the logger
  // raises.
  self.attr("_enabled") = false;
  py::object logger = py::getattr(self, "logger", py::none());
  if (truthy(logger)) logger.attr("close")();
}

// ---- account requests -----------------------------------------------------------------

py::object result(py::handle self, const Request& request, bool ok, py::handle error, py::handle data) {
  return client::module_global(self, request.result)(py::arg("ok") = ok, py::arg("error") = error,
                                                     py::arg("data") = data);
}

py::object run(py::handle self, const Request& request, py::handle actno,
               const std::function<py::str()>& begin_line,
               const std::function<py::dict(py::handle account)>& body,
               const std::function<py::object(py::handle data)>& judge) {
  // Refused is a plain struct and not a Python exception, so it has to be caught inside the
  // operation; the second function receives only Python errors.
  return guarded_operation(
      [&]() -> py::object {
        try {
          return attempt(self, request, actno, begin_line, body, judge);
        } catch (Refused& refusal) {
          py::str text = client::scrub(self, refusal.text);
          // This still runs inside the guarded operation, so an ordinary exception from on_error
          // is handled as a failure of the request itself.
          client::report(self, text);
          return result(self, request, false, text, py::none());
        }
      },
      [&](py::error_already_set& error) { return caught(self, request, error); });
}

py::dict tagged(std::initializer_list<py::handle> values) {
  py::dict body;
  std::size_t index = 0;
  // The position decides the key: tagged({a, b}) gives {"TAG0": a, "TAG1": b}, so reordering the
  // values changes the request. An empty list gives an empty dict.
  for (py::handle value : values) body[py::str("TAG" + std::to_string(index++))] = value;
  return body;
}

py::list records(py::handle self, const char* record, py::handle rows) {
  // Looked up once for all rows. An empty reply gives an empty list, and a row the record type
  // rejects raises, dropping the records made so far.
  py::object make = client::module_global(self, record);
  py::list made;
  for (py::handle row : rows) made.append(make(row));
  return made;
}

py::object first_record(py::handle self, const char* record, py::handle rows) {
  const Py_ssize_t count = PyObject_Length(rows.ptr());
  if (count < 0) throw py::error_already_set();
  // Raised inside a judge, this ends in run()'s catch-all path, so the script gets a failure
  // result with this text.
  if (count == 0) throw py::index_error("the reply holds no rows");
  return client::module_global(self, record)(rows[py::int_(0)]);
}

py::object declare_client(py::module_ module, const Twin& twin, const char* records_module, const char* class_name,
                          const char* class_doc) {
  star_import(module, "velmora.core.weblink");
  import_names(module, "velmora.core.limiter", {"Limiter"});
  import_names(module, "velmora.core.error", {"Error"});
  import_names(module, "velmora.core.logger", {"BackgroundLogger"});
  import_names(module, "velmora.core.common", {"Common", "Response"});
  star_import(module, records_module);

  py::object cls = client::declare(module, class_name, {"on_error", "on_connected", "on_disconnected"}, class_doc);
  // The bound methods keep this pointer, not a copy, so `twin` must live as long as the class:
  // pass an object with static storage, never a local.
  const Twin* side = &twin;
  client::method(cls, "__init__", &init);
  client::method(cls, "start", [side](py::handle self) { start(self, *side); });
  client::method(cls, "get_current_server", &get_current_server, "目前連結主機");
  client::method(cls, "get_server_list", [side](py::handle self) { return get_server_list(self, *side); },
                 "透過可連結主機");
  client::method(
      cls, "set_sever_by_name",
      [side](py::handle self, py::handle servername) { return set_sever_by_name(self, *side, servername); },
      py::arg("servername"), "透過主機名稱切換連結主機");
  client::method(cls, "close", &close, "關閉物件");
  return cls;
}

py::str position_begin_line(py::handle actno, py::handle groupid, py::handle trader) {
  // The labels bring the spaces and the values follow directly: 12, "A" and "B" give "get_position
  // actno12 groupidA traderB begin".
  return concat_text_forms({py::str("get_position actno"), actno, py::str(" groupid"), groupid, py::str(" trader"),
                            trader, py::str(" begin")});
}

}  // namespace velmora::support::ledger
