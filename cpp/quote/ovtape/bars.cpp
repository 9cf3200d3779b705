// Historical bars of one foreign contract from the bar service
// ("/Bar_fmarket"): argument checks, one GET carrying the bar-service token
// in its header, the reply's bars as BarData.
//
// Every value put into the query string is percent-encoded (the product id
// as one value), so no value can add or change a key; the token travels only
// in its header and is masked in every log line and error text.
#include <string>

#include "ovtape.hpp"
#include "support/clients/bars.hpp"
#include "support/clients/client.hpp"

namespace velmora::ovtape {

namespace {

namespace bars = velmora::support::bars;
namespace client = velmora::support::client;

std::string text_of(py::handle value) { return py::str(value).cast<std::string>(); }

py::object get_history_bardata(py::handle self, py::handle interval, py::handle startdate, py::handle enddate,
                               py::handle productkind, py::handle exchange, py::handle symbol, py::handle ym,
                               py::handle cp, py::handle strike, py::handle count) {
  return bars::guarded(self, [&]() -> py::object {
    if (disabled(self)) return bars::refused(self, message_text("MSG011"));
    const std::string begin = "get_history_bardata -begin interval:" + text_of(interval) +
                              ", startdate:" + text_of(startdate) + ", enddate:" + text_of(enddate) +
                              ", productkind:" + text_of(productkind) + ", exchange:" + text_of(exchange) +
                              ", symbol:" + text_of(symbol) + ", ym:" + text_of(ym) + ", cp:" + text_of(cp) +
                              ", strike:" + text_of(strike) + " count:" + text_of(count);
    client::log(self, py::str(begin));

    py::object wanted;
    if (auto refusal = bars::refusal_of(self, interval, startdate, enddate, count, wanted)) return *refusal;
    py::str productid(text_of(exchange) + "|" + text_of(symbol) + "|" + text_of(ym) + "|" + text_of(cp) + "|" +
                      text_of(strike));
    return bars::fetch(self, {interval, startdate, enddate, productkind, productid, count}, wanted);
  });
}

}  // namespace

void bind_bars(py::object cls) {
  client::method(cls, "get_history_bardata", &get_history_bardata, py::arg("interval"), py::arg("startdate"),
                 py::arg("enddate"), py::arg("productkind"), py::arg("exchange"), py::arg("symbol"), py::arg("ym"),
                 py::arg("cp"), py::arg("strike"), py::arg("count"), "查詢歷史K線資料");
}

}  // namespace velmora::ovtape
