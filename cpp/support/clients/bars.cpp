/*
 * Checks a request for historical bars, sends it, and turns each outcome into a BarDataResponse.
 * refusal_of runs first and supplies the numeric count that fetch uses to limit the bars it keeps.
 * A refused request goes to on_error alone, while a told failure or an exception also goes to the
 * log. Python errors raised along the way are left to the caller, which can turn them into an
 * answer with exception_answer.
 */
#include "support/clients/bars.hpp"

#include "support/clients/client.hpp"
#include "support/web/percent.hpp"

namespace velmora::support::bars {

std::string query_value(py::handle value) { return percent_encode(py::str(value).cast<std::string>()); }

bool only_decimal_digits(const std::string& text) {
  if (text.empty()) return false;
  // Stricter than Python's int(), which would also take "+5", " 5", "1_0" and full-width digits.
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

py::object epoch_seconds(py::handle instant) {
  py::object stamp = py::reinterpret_borrow<py::object>(instant).attr("astimezone")().attr("timestamp")();
  // int() of a float cuts toward zero.
  PyObject* whole = PyNumber_Long(stamp.ptr());
  if (!whole) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(whole);
}

py::object bar_record(py::handle bar_class, py::handle element) {
  py::object bar = py::reinterpret_borrow<py::object>(bar_class)();
  for (const char* key : {"productId", "productkind", "date", "time"}) bar.attr(key) = element[py::str(key)];
  for (const char* key : {"open", "high", "low", "close"}) {
    py::object value = element[py::str(key)];
    // Numbers sent as text convert too: "101.5" becomes 101.5.
    PyObject* number = PyNumber_Float(value.ptr());
    if (!number) throw py::error_already_set();
    bar.attr(key) = py::reinterpret_steal<py::object>(number);
  }
  py::object volume = element[py::str("volume")];
  // A float volume is cut toward zero, 1200.7 to 1200, but the text "1200.0" raises ValueError.
  PyObject* whole = PyNumber_Long(volume.ptr());
  if (!whole) throw py::error_already_set();
  bar.attr("volume") = py::reinterpret_steal<py::object>(whole);
  return bar;
}

namespace {

py::object response(py::handle self, bool ok, py::handle error, py::handle data) {
  return client::module_global(self, "BarDataResponse")(py::arg("ok") = ok, py::arg("error") = error,
                                                        py::arg("data") = data);
}

// A failure the service or the bar client told: "-Error " and the text to
// on_error and the log; the value itself (secrets masked) as the error.
py::object told_failure(py::handle self, py::handle value) {
  py::str text = py::str("get_history_bardata -Error ") + py::str(value);
  // The text can be passed unmasked because report and log scrub it themselves; the error in the
  // response needs its own scrub below.
  client::report(self, text);
  client::log(self, text);
  py::object error = PyUnicode_Check(value.ptr()) ? py::object(client::scrub(self, value))
                                                   : py::reinterpret_borrow<py::object>(value);
  return response(self, false, error, py::none());
}

}  // namespace

py::object refused(py::handle self, py::handle text) {
  client::report(self, text);
  return response(self, false, text, py::none());
}

std::optional<py::object> refusal_of(py::handle self, py::handle interval, py::handle startdate,
                                     py::handle enddate, py::handle count, py::object& wanted) {
  // Going through str() lets both 50 and "50" pass, while 5.0 is refused for its decimal point.
  const std::string count_text = py::str(count).cast<std::string>();
  if (!only_decimal_digits(count_text)) return refused(self, py::str("查詢筆數請輸入數字"));
  wanted = py::int_(py::str(count_text));
  if (wanted > py::int_(100)) return refused(self, py::str("查詢不可超過100筆"));
  py::object span = py::reinterpret_borrow<py::object>(enddate) - py::reinterpret_borrow<py::object>(startdate);
  if (PyUnicode_Check(interval.ptr()) && py::str(interval).equal(py::str("D"))) {
    // days holds whole days only, so a span of 100 days and 23 hours passes and 101 days is
    // refused.
    if (py::object(span.attr("days")) > py::int_(100)) return refused(self, py::str("查詢日K時指定的日期範圍超過100天"));
  } else if (span.attr("total_seconds")() / py::int_(60) > py::int_(100)) {
    return refused(self, py::str("查詢分K時指定的日期範圍超過100分鐘"));
  }
  return std::nullopt;
}

py::object fetch(py::handle self, const Query& query, py::handle wanted) {
  py::object from = epoch_seconds(query.startdate);
  py::object to = epoch_seconds(query.enddate);
  // Each value is encoded by itself, so the separators written here stay the only ones in the
  // query.
  const std::string route = "?interval=" + query_value(query.interval) + "&fdate=&ftime=" + query_value(from) +
                            "&date=&time=" + query_value(to) + "&productkind=" + query_value(query.productkind) +
                            "&productid=" + query_value(query.productid) + "&count=" + query_value(query.count);
  py::object bar_client = self.attr("technicalanalysisclient");
  py::object token = self.attr("_usersettings").attr("technical_analysis_token");
  py::object result = bar_client.attr("get")(py::str(route), py::none(), token);
  // Logged before the result is judged, so failed replies are recorded as well.
  client::log(self, py::str("get_history_bardata -response ") + py::str(result));
  if (!truthy(result.attr("ok"))) return told_failure(self, result.attr("errormessage"));

  py::object reply = client::module_global(self, "json").attr("loads")(result.attr("data").attr("content"));
  // The request can succeed while the service still reports a failure in its reply, so both levels
  // are checked.
  if (!truthy(reply[py::str("success")])) return told_failure(self, reply[py::str("message")]);
  py::object bar_class = client::module_global(self, "BarData");
  py::list found;
  py::object counted = py::int_(0);
  for (py::handle element : reply[py::str("data")]) {
    found.append(bar_record(bar_class, element));
    counted = counted + py::int_(1);
    // The reply may hold more bars than asked for: with 2 wanted and 5 sent, the loop stops after
    // the second.
    if (counted >= wanted) break;
  }
  return response(self, true, py::str(""), found);
}

py::object exception_answer(py::handle self, const py::error_already_set& error) {
  // Masked here because this text also goes into the response, which does not pass through report
  // or log.
  py::str text = client::scrub(self, error_text(error));
  py::str report = py::str("get_history_bardata -Exception ") + text;
  client::report(self, report);
  client::log(self, report);
  return response(self, false, text, py::none());
}

}  // namespace velmora::support::bars
