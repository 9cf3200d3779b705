// The body of an order client (set-up, connection events, report dispatch,
// order entry and change, history queries, the working-order reload), once
// for both order clients. A client module describes its side of the order
// service in a `Desk` (its settings, order logic, codes, records, texts) and
// fills its own requests; the rest is here. The helpers take the client
// (`self`) and work on its documented attributes, as support/clients/client.hpp does.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>

#include "support/python/kit.hpp"
#include "support/python/names.hpp"
#include "support/orders/request.hpp"

namespace velmora::support::order_desk {
namespace py = pybind11;

// One history route: "/FOrderReply" or "/FMatchReply" and their kin.
struct HistoryRoute {
  const char* name;            // "query_reply": begin, response and exception log lines
  const char* guard_prefix;    // before a guard's refusal and a web failure passed to on_error
  const char* failure_prefix;  // before an unexpected failure passed to on_error
  bool report_before_log;      // on_error before the log line of an unexpected failure
  const char* response;        // the response record, a module global
  const char* record;          // the record of one element, a module global
  std::span<const char* const> keys;
  const char* route;           // the route up to the account number
  const char* time_keys[2];    // the keys of the time range
};

// One order client's side of the order service. Names are module globals of
// the client (`Ovrules`, `FOrderResponse`), attributes of `ServiceSpec`
// (`OVDEAL_RERLY`) or fields of the settings (`ovdeal_default_serverip`).
struct Desk {
  const char* rules;            // the order logic class
  // Its convert_to_str (the signing text) is called through the class with
  // the client in the logic's place (true), or as a static function (false).
  bool signing_text_takes_client;
  const char* log_file;         // "ovdeal.txt"
  const char* server_ip;        // settings fields
  const char* server_port;
  const char* auth;
  const char* limit_counts;
  const char* server_list;
  const char* report_function;  // ServiceSpec names of the report and fill codes
  const char* fill_function;
  const char* report_record;    // the order logic's nested report and fill records
  const char* fill_record;
  const char* order_response;   // the response of order entry and change
  HistoryRoute replies;
  HistoryRoute matches;
  std::span<const char* const> float_fields;   // of a reloaded order: Common.parse_float
  std::span<const char* const> number_fields;  // and Common.parse_number
};

// ---- texts and values the files share ---------------------------------------------

namespace detail {
// Attribute names on the order and report paths: obj.attr(N("x")), interned once.
inline py::handle N(const char* literal) { return name(literal); }
py::object global(py::handle self, const char* name);  // client::module_global
}  // namespace detail

// ---- set-up and servers ------------------------------------------------------------

void init(py::handle self, const Desk& desk);
void start(py::handle self, const Desk& desk);
void connect(py::handle self);
py::object get_current_server(py::handle self);
py::object get_server_list(py::handle self, const Desk& desk);
py::object set_sever_by_name(py::handle self, const Desk& desk, py::handle servername);
// The link stops (threads joined) before the settings go.
void close(py::handle self);

// ---- connection events and reports -------------------------------------------------

void on_connected(py::handle self, py::handle event);
void on_disconnected(py::handle self, py::handle event);
void on_alive(py::handle self, py::handle event);
void on_link_error(py::handle self, py::handle error);
// `_callback(callback, *args)`.
void callback_method(py::handle self, py::handle callback, py::args args);
void on_message(py::handle self, const Desk& desk, py::handle message);

// ---- order entry and change ----------------------------------------------------------

// The words of one entry point in its texts.
struct Entry {
  const char* guard_prefix;    // before each guard's refusal passed to on_error
  const char* failure_prefix;  // before a signing or sending failure passed to on_error
  bool report_before_log;      // a signing or sending failure: on_error before the log line
  const char* word;            // of the begin and seq log lines: "order"
  const char* sign_failure;    // "orderSend -sign error "
  const char* send_failure;    // "orderSend -Exception "
  bool check_symbol;           // Common.check_symbol(obj.exchange, obj.symbol) before the limiter
};

// The guards an entry opens with (permission, begin log line, symbol right,
// limiter, note, connection, account, order right). Returns the account, or
// a null object after a refusal; `response` is the response either way.
py::object pass_guards(py::handle self, const Desk& desk, const Entry& entry, py::handle obj,
                       py::object& response);
// A value of the request that goes on the wire as a number.
struct WireNumber {
  const char* field;  // its attribute on the script's object: "price"
  bool whole;         // a quantity (a whole number) rather than a price
};
// Refuses ("MSG016", naming the field) a value whose text on the wire
// would be no number: a price must be a finite real number (an int, a
// float, or another value whose text reads so, such as "21730"), a
// quantity a whole number (an int, or a text of digits); bool is neither.
// Ranges are the service's to judge. False after the refusal.
bool check_wire_numbers(py::handle self, const Entry& entry, py::handle obj, std::initializer_list<WireNumber> values,
                        py::handle response);
// The working order that `obj.orderno` names, when it is an order of the
// account `obj.actno`; else a refusal ("委託單不存在") and a null object.
py::object stored_order(py::handle self, const Entry& entry, py::handle obj, py::handle response);
// Refuses a change type that is not cancel, reduce or change of price.
// Returns false after the refusal.
bool check_replace_type(py::handle self, const Desk& desk, const Entry& entry, py::handle type,
                        py::handle response);
// Signs and sends the request that `fill` holds; returns the response.
// Signing, when the settings' checkmode is "1" or "2": `id` takes
// `signing_id`, `oridata` the signing text (the order logic's
// convert_to_str, as the Desk says it is called), `signdata` the signature;
// a refusal ends there. Sending: the order logic's order_send books and
// frames the request, the frame is written, and a frame that could not be
// written is taken back from the order logic (order_unsend). While no script
// would see the request record (unsigned, the record's class and the
// logic's order_send as declared) the record is not made: its values go
// straight to the native step of order_send.
py::object sign_and_send(py::handle self, const Desk& desk, const Entry& entry, RequestFill& fill,
                         py::handle signing_id, py::object response);

// ---- history and reload ----------------------------------------------------------------

struct Range {
  py::handle actno, count, network_start, network_end, time_start, time_end;
};
// One history query; `workingorder` null leaves its key out; `limited`
// consults the order limiter.
py::object query(py::handle self, const HistoryRoute& route, const Range& range, py::handle workingorder,
                 bool limited);
void normalize_orderreply(py::handle self, const Desk& desk, py::handle orderreply);
// Reloads the working orders of every account allowed to order. Its
// queries are the client's own work, not the script's: the limiter does not
// count them. Reports that arrive meanwhile are kept, an order already
// known keeps its record (updated with the reloaded values), and a reload
// that fails part way drops no order it knew (order_client's
// IndexSnapshot). Returns the count of order numbers filed.
py::object reload_working_orders(py::handle self, const Desk& desk);

// ---- the class ------------------------------------------------------------------

// Binds every method above onto the client class `cls`, with the `order`
// and `replace_order` of the client module.
using EntryFunction = py::object (*)(py::handle self, py::handle obj);
void bind_methods(py::object cls, const Desk& desk, EntryFunction order, const char* order_doc,
                  EntryFunction replace_order, const char* replace_doc);

}  // namespace velmora::support::order_desk
