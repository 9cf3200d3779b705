// Historical bars from the bar service ("/Bar"): argument checks, one GET
// carrying the bar-service token in its header, the reply's bars as BarData.
//
// Every value put into the query string is percent-encoded, so no value can
// add or change a key; the token travels only in its header and is masked
// in every log line and error text.
#include <string>

#include "hmtape.hpp"
#include "support/client.hpp"
#include "support/errors.hpp"

namespace velmora::hmtape {

namespace {

namespace client = velmora::support::client;
namespace vs = velmora::support;

constexpr const char* kBarParams[] = {"interval", "startdate", "enddate", "productkind", "productid", "count"};

// The text form of `value`, percent-encoded as a query-string value: letters,
// digits and "-._~" pass, every other byte of its UTF-8 form becomes %XX.
std::string query_value(py::handle value) {
  const std::string text = py::str(value).cast<std::string>();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool only_decimal_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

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

py::object bar_of(py::handle self, py::handle element) {
  py::object bar = global(self, "BarData")();
  for (const char* key : {"productId", "productkind", "date", "time"}) bar.attr(key) = element[py::str(key)];
  for (const char* key : {"open", "high", "low", "close"}) {
    py::object value = element[py::str(key)];
    py::object number = py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
    if (!number) throw py::error_already_set();
    bar.attr(key) = number;
  }
  py::object volume = py::reinterpret_steal<py::object>(PyNumber_Long(py::object(element[py::str("volume")]).ptr()));
  if (!volume) throw py::error_already_set();
  bar.attr("volume") = volume;
  return bar;
}

py::object get_history_bardata(py::handle self, py::handle interval, py::handle startdate, py::handle enddate,
                               py::handle productkind, py::handle productid, py::handle count) {
  try {
    return vs::as_python_error([&]() -> py::object {
      if (disabled(self)) return refused(self, error_text("MSG011"));
      py::handle values[] = {interval, startdate, enddate, productkind, productid, count};
      std::string begin = "get_history_bardata -begin";
      for (std::size_t i = 0; i < 6; ++i) {
        begin += i ? ", " : " ";
        begin += kBarParams[i];
        begin += ":";
        begin += py::str(values[i]).cast<std::string>();
      }
      client::log(self, py::str(begin));

      const std::string count_text = py::str(count).cast<std::string>();
      if (!only_decimal_digits(count_text)) return refused(self, py::str("查詢筆數請輸入數字"));
      py::object wanted = py::int_(py::str(count_text));
      if (wanted > py::int_(100)) return refused(self, py::str("查詢不可超過100筆"));
      py::object span = py::reinterpret_borrow<py::object>(enddate) - py::reinterpret_borrow<py::object>(startdate);
      if (PyUnicode_Check(interval.ptr()) && py::str(interval).equal(py::str("D"))) {
        if (py::object(span.attr("days")) > py::int_(100)) return refused(self, py::str("查詢日K時指定的日期範圍超過100天"));
      } else if (span.attr("total_seconds")() / py::int_(60) > py::int_(100)) {
        return refused(self, py::str("查詢分K時指定的日期範圍超過100分鐘"));
      }

      py::object builtins_int = py::module_::import("builtins").attr("int");
      py::object from = builtins_int(py::reinterpret_borrow<py::object>(startdate).attr("timestamp")());
      py::object to = builtins_int(py::reinterpret_borrow<py::object>(enddate).attr("timestamp")());
      const std::string route = "?interval=" + query_value(interval) + "&fdate=&ftime=" + query_value(from) +
                                "&date=&time=" + query_value(to) + "&productkind=" + query_value(productkind) +
                                "&productid=" + query_value(productid) + "&count=" + query_value(count);
      py::object bar_client = self.attr("technicalanalysisclient");
      py::object token = self.attr("_usersettings").attr("technical_analysis_token");
      py::object result = bar_client.attr("get")(py::str(route), py::none(), token);
      client::log(self, py::str("get_history_bardata -response ") + py::str(result));
      if (!vs::truthy(result.attr("ok"))) return told_failure(self, result.attr("errormessage"));

      py::object reply = global(self, "json").attr("loads")(result.attr("data").attr("content"));
      if (!vs::truthy(reply[py::str("success")])) return told_failure(self, reply[py::str("message")]);
      py::list bars;
      py::object counted = py::int_(0);
      for (py::handle element : reply[py::str("data")]) {
        bars.append(bar_of(self, element));
        counted = counted + py::int_(1);
        if (counted >= wanted) break;
      }
      return bar_response(self, true, py::str(""), bars);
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
                 py::arg("enddate"), py::arg("productkind"), py::arg("productid"), py::arg("count"),
                 "查詢歷史K線資料");
}

}  // namespace velmora::hmtape
