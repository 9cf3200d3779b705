// The day's order reports and fills of one account from the web API. Every
// value of a route is percent-encoded, so none can add or change a key.
#include <span>

#include "hmdeal.hpp"
#include "support/order_client.hpp"

namespace hmdeal {

namespace {

namespace oc = velmora::support::order_client;

// Each name is both the key read from a JSON element and the attribute set on the record, so it
// must fit both. An element without one of the keys raises and fails the whole query.
constexpr const char* kReplyKeys[] = {
    "brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind",
    "productid", "bs", "ordertype", "price", "orderqty", "nomatchqty", "matchqty", "delqty",
    "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "note",
    "aeflag", "loginid", "mdate", "orderstatus", "statuscode", "seq", "rawstatus"};
constexpr const char* kMatchKeys[] = {
    "brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind",
    "productid", "bs", "matchprice", "matchqty", "matchseq", "matchpricefoot1", "matchpricefoot2",
    "note"};

// What tells the two queries apart.
struct History {
  const char* name;            // "query_reply"
  const char* guard_prefix;    // before a guard's refusal and a web failure passed to on_error
  const char* failure_prefix;  // before an unexpected failure passed to on_error
  bool report_before_log;      // on_error before the log line of an unexpected failure
  const char* response;        // the response record
  const char* record;          // the record of one element
  std::span<const char* const> keys;
  const char* route;           // the route up to the account number
  const char* time_keys[2];    // the keys of the time range
};

// The route and the time keys are pasted in as written, so they carry their own "?", "&" and "=";
// only the values between them are encoded.
constexpr History kReplies{"query_reply", "query_reply - ", "query_reply - Exception ", false,
                           "DQueryReplyResponse", "DOrderReply", kReplyKeys, "/DOrderReply?investorNo=",
                           {"&begin_order_time=", "&end_order_time="}};
constexpr History kMatches{"query_match", "query_match - Exception ", "query_match - Exception ", true,
                           "DQueryMatchResponse", "DMatchReply", kMatchKeys, "/DMatchReply?investorNo=",
                           {"&beginMatchTime=", "&endMatchTime="}};

// data is a list on success, perhaps an empty one, and None on failure, so a script can tell "no
// records" from "no answer".
py::object result(const History& history, bool ok, py::handle error, py::handle data) {
  return global(history.response)(py::arg("ok") = ok, py::arg("error") = error, py::arg("data") = data);
}

// The text goes out twice: with the prefix through report, and bare as the response's error.
py::object refusal(py::handle self, const History& history, py::str text) {
  client::report(self, concat({py::str(history.guard_prefix), text}));
  return result(history, false, text, py::none());
}

// Borrowed handles: the caller must keep the values alive until query returns.
struct Range {
  py::handle actno, count, network_start, network_end, time_start, time_end;
};

// Runs both queries: enabled, rate limit and account are checked in that order, and only then is
// the web API called. Whatever goes wrong in an ordinary way comes back as a response with ok
// false, so the script needs no try around it.
py::object query(py::handle self, const History& history, const Range& range, py::handle workingorder,
                 bool limited) {
  try {
    return vs::as_python_error([&]() -> py::object {
      if (equals_false(self.attr(N("_enabled")))) return refusal(self, history, message("MSG011"));
      client::log(self, concat({text(history.name), text(" actno"), text_of(range.actno), text(" num_of_query"),
                                text_of(range.count), text(" network_id_start"), text_of(range.network_start),
                                text(" network_id_end"), text_of(range.network_end), text(" begin_order_time"),
                                text_of(range.time_start), text(" end_order_time"), text_of(range.time_end),
                                text(" begin")}));
      // limited is tested first, so a query without a limit never touches the limiter.
      if (limited && equals_false(self.attr(N("_limmiter")).attr(N("check_count_by_minute"))())) {
        return refusal(self, history, message("MSG012"));
      }
      if (self.attr(N("_usersettings")).attr(N("accounts")).attr(N("get"))(range.actno).is_none()) {
        return refusal(self, history, message("MSG005"));
      }
      py::str route = concat({text(history.route), oc::query_value(range.actno), text("&maxcount="),
                              oc::query_value(range.count), text("&networkid_st="),
                              oc::query_value(range.network_start), text("&networkid_ed="),
                              oc::query_value(range.network_end), text(history.time_keys[0]),
                              oc::query_value(range.time_start), text(history.time_keys[1]),
                              oc::query_value(range.time_end)});
      // Tests for a null handle, not for an empty value: an empty text or None from the script
      // still adds the key.
      if (workingorder) route = concat({route, text("&workingorder="), oc::query_value(workingorder)});
      py::object web = self.attr(N("weblink")).attr(N("post"))(route, "");
      client::log(self, concat({text(history.name), text(" -response "), text_of(web)}));
      if (!vs::truthy(web.attr(N("ok")))) {
        py::object failure = web.attr(N("errormessage"));
        client::report(self, concat({text(history.guard_prefix), text_of(failure)}));
        return result(history, false, failure, py::none());
      }
      // A body that is not JSON raises here and is answered by the catch below.
      py::object body = global("json").attr(N("loads"))(web.attr(N("data")).attr(N("text")));
      py::list records;
      py::object make = global(history.record);
      for (py::handle element : body) {
        py::object record = make();
        for (const char* key : history.keys) record.attr(key) = element[py::str(key)];
        records.append(record);
      }
      // Reached only when every element was read, so a script never gets part of a list.
      return result(history, true, text(""), records);
    });
  } catch (py::error_already_set& error) {
    if (!vs::is_ordinary(error)) throw;
    // Puts the exception back as Python's current error, from where take_exception fetches it as
    // an object.
    error.restore();
    py::object failure = vs::take_exception();
    // The log line and the report are both built from this scrubbed text; a further message should
    // use detail too, not failure.
    py::str detail = client::scrub(self, text_of(failure));
    py::str logged = concat({text(history.name), text(" -Exception "), detail});
    py::str reported = concat({text(history.failure_prefix), detail});
    if (history.report_before_log) {
      client::report(self, reported);
      client::log(self, logged);
    } else {
      client::log(self, logged);
      client::report(self, reported);
    }
    // error is the exception object here, while the refusals above give a text.
    return result(history, false, failure, py::none());
  }
}

}  // namespace

// The values must stand in the order of Range's fields: all are plain handles, so the compiler
// would not notice two of them swapped.
py::object query_reply(py::handle self, py::handle actno, py::handle num_of_query,
                       py::handle network_id_start, py::handle network_id_end,
                       py::handle begin_order_time, py::handle end_order_time,
                       py::handle workingorder) {
  return query(self, kReplies,
               {actno, num_of_query, network_id_start, network_id_end, begin_order_time, end_order_time},
               workingorder, true);
}

py::object query_working_orders(py::handle self, py::handle actno) {
  py::str empty("");
  // Asks with count 0 and open ranges, and skips the limiter. The temporary int lives until the
  // end of this statement, so the borrowed handle stays good throughout the query.
  return query(self, kReplies, {actno, py::int_(0), empty, empty, empty, empty}, text("Y"), false);
}

py::object query_match(py::handle self, py::handle actno, py::handle num_of_query,
                       py::handle network_id_start, py::handle network_id_end,
                       py::handle begin_match_time, py::handle end_match_time) {
  // The null handle keeps the workingorder key out of the route.
  return query(self, kMatches,
               {actno, num_of_query, network_id_start, network_id_end, begin_match_time, end_match_time},
               py::handle(), true);
}

}  // namespace hmdeal
