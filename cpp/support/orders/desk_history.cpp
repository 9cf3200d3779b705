// An order client's history queries over the web API, and the working-order
// reload built on them. Every value of a route is percent-encoded, so none
// can add or change a key.
#include <optional>

#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/orders/service.hpp"
#include "support/orders/desk.hpp"

namespace velmora::support::order_desk {

using detail::global;
using detail::N;

namespace {

namespace oc = order_client;

// None and the empty text both count as "no value" here; zero or blanks do not.
bool empty_text(py::handle value) { return value.is_none() || value.equal(py::str("")); }

// The response class is looked up on each call and built from keywords, so it must accept `ok`,
// `error` and `data` by those names.
py::object result(py::handle self, const HistoryRoute& route, bool ok, py::handle error, py::handle data) {
  return global(self, route.response)(py::arg("ok") = ok, py::arg("error") = error, py::arg("data") = data);
}

// The guard prefix goes only into the text for on_error; the response carries the bare text and
// None as its data.
py::object refusal(py::handle self, const HistoryRoute& route, py::str text) {
  client::report(self, concat({py::str(route.guard_prefix), text}));
  return result(self, route, false, text, py::none());
}

// The two time keys are joined in with nothing around them, so each must bring its own "&" and
// "=", as the literals "&maxcount=" and "&networkid_st=" do. The account number follows
// `route.route` directly, so that text has to end where the number belongs.
py::str route_of(const HistoryRoute& route, const Range& range, py::handle workingorder) {
  py::str path = concat({py::str(route.route), oc::query_value(range.actno), py::str("&maxcount="),
                         oc::query_value(range.count), py::str("&networkid_st="),
                         oc::query_value(range.network_start), py::str("&networkid_ed="),
                         oc::query_value(range.network_end), py::str(route.time_keys[0]),
                         oc::query_value(range.time_start), py::str(route.time_keys[1]),
                         oc::query_value(range.time_end)});
  // This tests for a null handle, not for Python's None: a None passed in would still write the
  // key.
  if (workingorder) path = concat({path, py::str("&workingorder="), oc::query_value(workingorder)});
  return path;
}

}  // namespace

py::object query(py::handle self, const HistoryRoute& route, const Range& range, py::handle workingorder,
                 bool limited) {
  // The second lambda turns a Python error raised in the steps below into a failed response, so a
  // bad answer or a missing attribute reaches the caller as `ok` false.
  return guarded_operation([&]() -> py::object {
      if (equals_false(self.attr(N("_enabled")))) {
        return refusal(self, route, py::str(global(self, "Error").attr(N("MSG011"))));
      }
      // Written before the limiter and the account check, so a query they refuse still leaves its
      // begin line; one refused because the client is disabled leaves none.
      client::log(self, concat({py::str(route.name), py::str(" actno"), py::str(range.actno),
                                py::str(" num_of_query"), py::str(range.count), py::str(" network_id_start"),
                                py::str(range.network_start), py::str(" network_id_end"),
                                py::str(range.network_end), py::str(" begin_order_time"),
                                py::str(range.time_start), py::str(" end_order_time"), py::str(range.time_end),
                                py::str(" begin")}));
      // With `limited` false the limiter is not called at all, so the query neither waits on its
      // verdict nor adds to its count.
      if (limited && equals_false(self.attr(N("_limmiter")).attr(N("check_count_by_minute"))())) {
        return refusal(self, route, py::str(global(self, "Error").attr(N("MSG012"))));
      }
      if (self.attr(N("_usersettings")).attr(N("accounts")).attr(N("get"))(range.actno).is_none()) {
        return refusal(self, route, py::str(global(self, "Error").attr(N("MSG005"))));
      }
      py::object web = self.attr(N("weblink")).attr(N("post"))(route_of(route, range, workingorder), "");
      client::log(self, concat({py::str(route.name), py::str(" -response "), py::str(web)}));
      if (!truthy(web.attr(N("ok")))) {
        py::object failure = web.attr(N("errormessage"));
        client::report(self, concat({py::str(route.guard_prefix), py::str(failure)}));
        // `error` takes the web answer's own errormessage object, while on_error got its text
        // after the prefix.
        return result(self, route, false, failure, py::none());
      }
      py::object body = py::module_::import("json").attr(N("loads"))(web.attr(N("data")).attr(N("text")));
      py::list records;
      // The record class is looked up once per answer and called without arguments, so it needs a
      // default for each field.
      py::object make = global(self, route.record);
      for (py::handle element : body) {
        py::object record = make();
        // Each key must be present in the element: a missing one raises KeyError, which ends the
        // whole query as a failure, and the records already built are dropped.
        for (const char* key : route.keys) record.attr(N(key)) = element[py::str(key)];
        records.append(record);
      }
      return result(self, route, true, py::str(""), records);
    }, [&](py::error_already_set& error) {
    // The caught error goes back into Python's error indicator first, because take_exception
    // fetches it from there as an exception object.
    error.restore();
    py::object failure = take_exception();
    py::str detail = client::scrub(self, py::str(failure));
    py::str logged = concat({py::str(route.name), py::str(" -Exception "), detail});
    py::str reported = concat({py::str(route.failure_prefix), detail});
    if (route.report_before_log) {
      client::report(self, reported);
      client::log(self, logged);
    } else {
      client::log(self, logged);
      client::report(self, reported);
    }
    return result(self, route, false, failure, py::none());
  });
}

// Works in place on the record and returns nothing. The fields named in the desk's two lists must
// exist on it, since each is read before it is written back.
void normalize_orderreply(py::handle self, const Desk& desk, py::handle orderreply) {
  py::object common = global(self, "Common");
  for (const char* name : desk.float_fields) {
    orderreply.attr(N(name)) = common.attr(N("parse_float"))(orderreply.attr(N(name)));
  }
  for (const char* name : desk.number_fields) {
    orderreply.attr(N(name)) = common.attr(N("parse_number"))(orderreply.attr(N(name)));
  }
  // None becomes "" here; the reload relies on this, as it tests the order number against ""
  // alone.
  if (empty_text(orderreply.attr(N("orderno")))) orderreply.attr(N("orderno")) = "";
  if (empty_text(orderreply.attr(N("statuscode")))) orderreply.attr(N("statuscode")) = "";
  if (empty_text(orderreply.attr(N("rawstatus")))) orderreply.attr(N("rawstatus")) = "2";
}

// The reloaded maps replace the order logic's two indexes only at the end,
// together with every record that reports made or changed while the web
// service answered (IndexSnapshot): until then reports keep landing on the
// live indexes, and none of their work is lost to an older snapshot. An
// order the indexes already hold keeps its record, updated with the
// reloaded values: the object a script holds stays the live one.
py::object reload_working_orders(py::handle self, const Desk& desk) {
  if (equals_false(self.attr(N("_enabled")))) return py::int_(0);
  py::object logic = self.attr(N("_replylogic"));
  // Empty until the snapshot is taken inside the try, which lets the handler tell whether there is
  // anything to install against.
  std::optional<oc::IndexSnapshot> before;
  py::dict orders, networks;
  try {
    as_python_error([&] {
      // Must come before the first query: changes that reports make while the service answers are
      // told apart by comparing with this state.
      before.emplace(logic);
      for (auto entry : client::snapshot(self.attr(N("_usersettings")).attr(N("accounts")).attr(N("items"))())) {
        py::handle actno = entry[py::int_(0)];
        py::handle account = entry[py::int_(1)];
        if (equals_false(account.attr(N("alloworder")))) continue;
        py::str empty("");
        py::object response =
            query(self, desk.replies, {actno, py::int_(0), empty, empty, empty, empty}, py::str("Y"), false);
        if (equals_false(response.attr(N("ok")))) {
          py::str error(response.attr(N("error")));
          client::log(self, concat({py::str("reload_working_orders -actno "), py::str(actno), py::str(" error "),
                                    error}));
          client::report(self, concat({py::str("reload_working_orders - "), error}));
          continue;
        }
        py::object data = response.attr(N("data"));
        if (data.is_none()) continue;
        for (py::handle record : data) {
          // Called through the client's attribute, so an override in a subclass takes part. It has
          // to run before the order number is read, because that is when None turns into "".
          self.attr(N("_normalize_orderreply"))(record);
          py::object orderno = record.attr(N("orderno"));
          if (orderno.equal(py::str(""))) continue;
          // Both maps hold the same record object, so a change through one index shows in the
          // other. A repeated order number replaces the earlier record and counts once.
          orders[orderno] = record;
          py::object networkid = record.attr(N("networkid"));
          if (!empty_text(networkid)) networks[networkid] = record;
        }
      }
    });
  } catch (py::error_already_set& error) {
    // An error that is not ordinary passes on without an install, leaving the live indexes as the
    // reports have them.
    if (!is_ordinary(error)) throw;
    // The maps may cover only some of the accounts at this point, so the orders held before are
    // kept beside those already read.
    if (before) before->install(logic, orders, networks, desk.replies.keys, /*keep_previous=*/true);
    py::str detail = error_text(error);
    client::log(self, concat({py::str("reload_working_orders -Exception "), detail}));
    client::report(self, concat({py::str("reload_working_orders - Exception "), detail}));
    // Zero stands for the failed reload, even when records read before the error were just
    // installed.
    return py::int_(0);
  }
  // Counts distinct reloaded order numbers, before install merges in anything else: accounts
  // answering 3 and 2 records, one of them without an order number, give 4 when the rest differ.
  const auto count = orders.size();
  before->install(logic, orders, networks, desk.replies.keys);
  client::log(self, concat({py::str("reload_working_orders -count "), py::str(py::int_(count))}));
  return py::int_(count);
}

}  // namespace velmora::support::order_desk
