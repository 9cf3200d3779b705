// Historical bars from the bar service ("/Bar"): argument checks, one GET
// carrying the bar-service token in its header, the reply's bars as BarData.
//
// Every value put into the query string is percent-encoded, so no value can
// add or change a key; the token travels only in its header and is masked
// in every log line and error text.
#include <string>

#include "hmtape.hpp"
#include "support/clients/bars.hpp"
#include "support/clients/client.hpp"

namespace velmora::hmtape {

namespace {

namespace bars = velmora::support::bars;
namespace client = velmora::support::client;

constexpr const char* kBarParams[] = {"interval", "startdate", "enddate", "productkind", "productid", "count"};

py::object get_history_bardata(py::handle self, py::handle interval, py::handle startdate, py::handle enddate,
                               py::handle productkind, py::handle productid, py::handle count) {
  return bars::guarded(self, [&]() -> py::object {
    if (disabled(self)) return bars::refused(self, message_text("MSG011"));
    py::handle values[] = {interval, startdate, enddate, productkind, productid, count};
    std::string begin = "get_history_bardata -begin";
    for (std::size_t i = 0; i < 6; ++i) {
      begin += i ? ", " : " ";
      begin += kBarParams[i];
      begin += ":";
      begin += py::str(values[i]).cast<std::string>();
    }
    client::log(self, py::str(begin));

    py::object wanted;
    if (auto refusal = bars::refusal_of(self, interval, startdate, enddate, count, wanted)) return *refusal;
    return bars::fetch(self, {interval, startdate, enddate, productkind, productid, count}, wanted);
  });
}

}  // namespace

void bind_bars(py::object cls) {
  client::method(cls, "get_history_bardata", &get_history_bardata, py::arg("interval"), py::arg("startdate"),
                 py::arg("enddate"), py::arg("productkind"), py::arg("productid"), py::arg("count"),
                 "查詢歷史K線資料");
}

}  // namespace velmora::hmtape
