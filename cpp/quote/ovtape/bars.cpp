// Historical bars of one foreign contract from the bar service
// ("/Bar_fmarket"): argument checks, one GET carrying the bar-service token
// in its header, the reply's bars as BarData.
//
// Every value put into the query string is percent-encoded (the product id
// as one value), so no value can add or change a key; the token travels only
// in its header and is masked in every log line and error text.
#include <string>

#include "ovtape.hpp"
#include "support/bars.hpp"
#include "support/client.hpp"
#include "support/errors.hpp"

namespace velmora::ovtape {

namespace {

namespace bars = velmora::support::bars;
namespace client = velmora::support::client;
namespace vs = velmora::support;

py::object bar_response(py::handle self, bool ok, py::handle error, py::handle data) {
  return global(self, "BarDataResponse")(py::arg("ok") = ok, py::arg("error") = error, py::arg("data") = data);
}

// A refusal: its text alone to on_error, nothing more logged.
py::object refused(py::handle self, py::str text) {
  client::report(self, text);
  return bar_response(self, false, text, py::none());
}

// A failure the service or the bar client told: "-Error " and the text to
// on_error and the log; the value itself (secrets masked) as the error.
py::object told_failure(py::handle self, py::handle value) {
  py::str text = py::str("get_history_bardata -Error ") + py::str(value);
  client::report(self, text);
  client::log(self, text);
  py::object error = PyUnicode_Check(value.ptr()) ? py::object(client::scrub(self, value))
                                                   : py::reinterpret_borrow<py::object>(value);
  return bar_response(self, false, error, py::none());
}

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

py::object get_history_bardata(py::handle self, py::handle interval, py::handle startdate, py::handle enddate,
                               py::handle productkind, py::handle exchange, py::handle symbol, py::handle ym,
                               py::handle cp, py::handle strike, py::handle count) {
  try {
    return vs::as_python_error([&]() -> py::object {
      if (disabled(self)) return refused(self, error_text("MSG011"));
      const std::string begin = "get_history_bardata -begin interval:" + text_of(interval) +
                                ", startdate:" + text_of(startdate) + ", enddate:" + text_of(enddate) +
                                ", productkind:" + text_of(productkind) + ", exchange:" + text_of(exchange) +
                                ", symbol:" + text_of(symbol) + ", ym:" + text_of(ym) + ", cp:" + text_of(cp) +
                                ", strike:" + text_of(strike) + " count:" + text_of(count);
      client::log(self, py::str(begin));

      const std::string count_text = text_of(count);
      if (!bars::only_decimal_digits(count_text)) return refused(self, py::str("查詢筆數請輸入數字"));
      py::object wanted = py::int_(py::str(count_text));
      if (wanted > py::int_(100)) return refused(self, py::str("查詢不可超過100筆"));
      py::object span = py::reinterpret_borrow<py::object>(enddate) - py::reinterpret_borrow<py::object>(startdate);
      if (PyUnicode_Check(interval.ptr()) && py::str(interval).equal(py::str("D"))) {
        if (py::object(span.attr("days")) > py::int_(100)) {
          return refused(self, py::str("查詢日K時指定的日期範圍超過100天"));
        }
      } else if (span.attr("total_seconds")() / py::int_(60) > py::int_(100)) {
        return refused(self, py::str("查詢分K時指定的日期範圍超過100分鐘"));
      }

      py::object from = bars::epoch_seconds(startdate);
      py::object to = bars::epoch_seconds(enddate);
      const std::string productid = text_of(exchange) + "|" + text_of(symbol) + "|" + text_of(ym) + "|" +
                                    text_of(cp) + "|" + text_of(strike);
      const std::string route = "?interval=" + bars::query_value(interval) + "&fdate=&ftime=" +
                                bars::query_value(from) + "&date=&time=" + bars::query_value(to) +
                                "&productkind=" + bars::query_value(productkind) +
                                "&productid=" + bars::query_value(py::str(productid)) +
                                "&count=" + bars::query_value(count);
      py::object bar_client = self.attr("technicalanalysisclient");
      py::object token = self.attr("_usersettings").attr("technical_analysis_token");
      py::object result = bar_client.attr("get")(py::str(route), py::none(), token);
      client::log(self, py::str("get_history_bardata -response ") + py::str(result));
      if (!vs::truthy(result.attr("ok"))) return told_failure(self, result.attr("errormessage"));

      py::object reply = global(self, "json").attr("loads")(result.attr("data").attr("content"));
      if (!vs::truthy(reply[py::str("success")])) return told_failure(self, reply[py::str("message")]);
      py::object bar_class = global(self, "BarData");
      py::list found;
      py::object counted = py::int_(0);
      for (py::handle element : reply[py::str("data")]) {
        found.append(bars::bar_record(bar_class, element));
        counted = counted + py::int_(1);
        if (counted >= wanted) break;
      }
      return bar_response(self, true, py::str(""), found);
    });
  } catch (py::error_already_set& error) {
    if (!vs::is_ordinary(error)) throw;
    py::str text = client::scrub(self, vs::error_text(error));
    py::str report = py::str("get_history_bardata -Exception ") + text;
    client::report(self, report);
    client::log(self, report);
    return bar_response(self, false, text, py::none());
  }
}

}  // namespace

void bind_bars(py::object cls) {
  client::method(cls, "get_history_bardata", &get_history_bardata, py::arg("interval"), py::arg("startdate"),
                 py::arg("enddate"), py::arg("productkind"), py::arg("exchange"), py::arg("symbol"), py::arg("ym"),
                 py::arg("cp"), py::arg("strike"), py::arg("count"), "查詢歷史K線資料");
}

}  // namespace velmora::ovtape
