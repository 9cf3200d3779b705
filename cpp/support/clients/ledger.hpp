// What the two account clients (domestic and foreign) share: they are plain
// synchronous clients of the account web service ("/WS_GetJson") that start
// no thread and keep no connection. Everything but a few settings names and
// texts is common; a `Twin` names those. Each client module imports into its
// globals `Weblink`, `Limiter`, `Error`, `BackgroundLogger`, `Response` and
// its account records; these helpers find them there at each use.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>

#include "support/python/kit.hpp"

namespace velmora::support::ledger {
namespace py = pybind11;

// Where the domestic and the foreign client differ.
struct Twin {
  const char* log_file;      // "hmledger.txt"
  const char* permission;    // settings flag copied into `_enabled`
  const char* limit;         // settings count of requests per 60-second window
  const char* address;       // settings base address of the service
  const char* servers;       // settings map of server name to Server
  bool log_before_report;    // start() without an address: log line before on_error
  const char* unknown_server;  // on_error text for a server name not in the map
};

// ---- the client -------------------------------------------------------------------

void init(py::handle self);
void start(py::handle self, const Twin& twin);
py::object get_current_server(py::handle self);
py::object get_server_list(py::handle self, const Twin& twin);
py::object set_sever_by_name(py::handle self, const Twin& twin, py::handle servername);
void close(py::handle self);

// Fills a client module: its imports (`Weblink` and the rest of
// velmora.core.weblink, `Limiter`, `Error`, `BackgroundLogger`, `Common`,
// `Response`, then every name of `records_module`), the class `class_name`
// with its callback slots, and the methods every account client has
// (set-up, servers, close). Returns the class, for the client's own requests.
py::object declare_client(py::module_ module, const Twin& twin, const char* records_module, const char* class_name,
                          const char* class_doc);

// ---- account requests --------------------------------------------------------------

// A refusal found while the request is made or judged: reported to on_error
// and returned as the failure result.
struct Refused {
  py::object text;
};

// One account request.
struct Request {
  const char* short_name;  // log prefixes "<short> -send ", "-response ", "-Exception "
  const char* function;    // the service's function code, "107"
  const char* result;      // the result record, a global of the module ("DMarginResponse")
};

// Runs one account request: the guards in order (client disabled, the begin
// line, the limiter, an account of the user), `body(account)` (which may
// throw Refused), the exchange with its log lines, and `judge(data)` of a
// successful reply's data (which may throw Refused). A failed reply reports
// its errormessage. Any other ordinary failure takes the catch-all path:
// "<short> -Exception <message>" to on_error, then to the log, and a
// failure result carrying the message.
py::object run(py::handle self, const Request& request, py::handle actno,
               const std::function<py::str()>& begin_line,
               const std::function<py::dict(py::handle account)>& body,
               const std::function<py::object(py::handle data)>& judge);

// "get_position actno<actno> groupid<groupid> trader<trader> begin", each
// value in its text form: the begin line of both clients' position query.
py::str position_begin_line(py::handle actno, py::handle groupid, py::handle trader);

// The result record `request.result` built by field name.
py::object result(py::handle self, const Request& request, bool ok, py::handle error, py::handle data);

// A request body: the values under "TAG0", "TAG1", ... in this order.
py::dict tagged(std::initializer_list<py::handle> values);

// The reply's rows as records of `record` (a global of the module), in the
// reply's order; and the record of the first row alone.
py::list records(py::handle self, const char* record, py::handle rows);
py::object first_record(py::handle self, const char* record, py::handle rows);

}  // namespace velmora::support::ledger
