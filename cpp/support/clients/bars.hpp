// What the two futures market-data clients share in asking the bar-history
// service for historical bars: the query-string value form, the count check,
// the epoch seconds of an instant, one BarData from one bar of the reply, and
// the steps of `get_history_bardata` that do not depend on how a client names
// its product.
#pragma once
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "support/python/guard.hpp"

namespace velmora::support::bars {
namespace py = pybind11;

// The text form of `value`, percent-encoded as a query-string value: letters,
// digits and "-._~" pass, every other byte of its UTF-8 form becomes %XX, so
// no value can add or change a key of the query.
std::string query_value(py::handle value);

// Whether `text` is made of decimal digits only (the empty text is not).
bool only_decimal_digits(const std::string& text);

// The instant as whole seconds since the epoch, cut toward zero: the
// datetime converted with astimezone() (a naive one counts as local time).
py::object epoch_seconds(py::handle instant);

// A new `bar_class()` filled from one bar object of the reply: productId,
// productkind, date and time as given, open/high/low/close through float(),
// volume through int(). A missing key or a value that does not convert raises.
py::object bar_record(py::handle bar_class, py::handle element);

// ---- get_history_bardata ------------------------------------------------------
// The answers are the client module's BarDataResponse; the log and on_error
// texts are the client's own (client.hpp), secrets masked.

// A refusal: `text` alone to on_error, nothing more logged.
py::object refused(py::handle self, py::handle text);

// The count and date-range checks, in this order: the count must be decimal
// digits and at most 100; a day interval ("D") spans at most 100 days, any
// other at most 100 minutes. Returns the refusal, or nullopt with `wanted`
// set to the count as a number.
std::optional<py::object> refusal_of(py::handle self, py::handle interval, py::handle startdate,
                                     py::handle enddate, py::handle count, py::object& wanted);

// What one query asks for; `productid` is the service's product-id value.
struct Query {
  py::handle interval, startdate, enddate, productkind, productid, count;
};
// One GET carrying the bar-service token in its header, the answer logged,
// and the first `wanted` bars of the reply as BarData, or the failure the
// bar client or the service told.
py::object fetch(py::handle self, const Query& query, py::handle wanted);

// The failed answer to an ordinary exception: on_error and the log get
// "get_history_bardata -Exception " and its text.
py::object exception_answer(py::handle self, const py::error_already_set& error);

// Runs `body`, answering an ordinary exception with exception_answer.
template <typename Body>
py::object guarded(py::handle self, Body&& body) {
  return guarded_operation(body, [&](py::error_already_set& error) { return exception_answer(self, error); });
}

}  // namespace velmora::support::bars
