// The seven queries: one request frame about one contract, then the record
// of the query's kind that the receive thread passes on at the reply's end.
//
// A query never takes another request's answer: queries of one kind run one
// at a time, the kind's queue is emptied before the request goes out (a late
// answer of an earlier query is dropped), and a record about another
// contract is dropped while time remains (support/clients/client.hpp, ask_for).
#include <string>

#include "ovtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::ovtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;
namespace vs = velmora::support;

struct Query {
  const char* name;
  const char* doc;
  Kind kind;
  const char* response;
  const char* label;  // "query_tickdatatrade": log label, time-out and exception texts
};

constexpr Query kQueries[] = {
    {"query_tick_data_trade", "查詢成交價量", kTrade, "FTickDataTradeResponse", "query_tickdatatrade"},
    {"query_tick_data_bid", "查詢最佳買價量", kBid, "FTickDataBidResponse", "query_tickdatabid"},
    {"query_tick_data_offer", "查詢最佳賣價量", kOffer, "FTickDataOfferResponse", "query_tickdataoffer"},
    {"query_tick_data_implied", "查詢隱含價量", kImplied, "FTickDataImpliedResponse", "query_tickdataimplied"},
    {"query_tick_data_open_close", "查詢開收盤價", kOpenClose, "FTickDataOpencloseResponse",
     "query_tickdataopenclose"},
    {"query_tick_data_high_low", "查詢最高最低價", kHighLow, "FTickDataHighLowResponse", "query_tickdatahighlow"},
    {"query_tick_data_settle", "查詢結算價", kSettle, "FTickDataSettleResponse", "query_tickdatasettle"},
};

py::object response(py::handle self, const Query& q, bool ok, py::handle error, py::handle data) {
  return module_global(self, q.response)(py::arg("ok") = ok, py::arg("error") = error, py::arg("data") = data);
}

py::object refused(py::handle self, const Query& q, py::str text) {
  client::report(self, text);
  return response(self, q, false, text, py::none());
}

// Whether a record names the contract asked for, text by text.
bool about(py::handle record, const ContractTexts& c) {
  const std::pair<const char*, py::handle> fields[] = {
      {"exchage", c.exchange}, {"symbol", c.symbol}, {"ym", c.ym}, {"cp", c.cp}, {"strike", c.strike}};
  for (const auto& [name, wanted] : fields) {
    py::object value = py::getattr(record, name, py::none());
    const int same = PyObject_RichCompareBool(value.ptr(), wanted.ptr(), Py_EQ);
    if (same < 0) throw py::error_already_set();
    if (!same) return false;
  }
  return true;
}

py::object run(py::handle self, const Query& q, const ContractTexts& contract) {
  const KindInfo& info = kinds()[q.kind];
  return vs::guarded_operation([&]() -> py::object {
      if (disabled(self)) return refused(self, q, message_text("MSG011"));
      refuse_control_characters(contract);
      py::object line = request_line((std::string(q.label) + " exchange").c_str(), contract);
      client::log(self, line + py::str("begin"));
      py::object link = self.attr("_wirelink");
      if (vs::equals_false(link.attr("connected"))) return refused(self, q, message_text("MSG014"));
      py::object allowed = module_global(self, "Common").attr("check_symbol")(contract.exchange, contract.symbol);
      if (vs::equals_false(allowed)) return response(self, q, false, py::str("無此商品權限"), py::none());
      py::object frame = contract_frame(self, "FHEAD_QUERY", contract);
      std::optional<py::object> answer =
          tape::ask(self, py::str(info.stem), info.queue, frame,
                    [&](py::handle got) { return !got.is_none() && about(got, contract); });
      if (!answer) {
        tape::report_timeout(self, q.label);
        return response(self, q, false, py::str("timeout"), py::none());
      }
      client::log(self, line + py::str(" response") + py::repr(*answer));
      return response(self, q, true, py::str(""), *answer);
    }, [&](py::error_already_set& error) {
    py::str report = py::str(q.label) + py::str(" -Exception ") + vs::error_text(error);
    client::report(self, report);
    client::log(self, report);
    return response(self, q, false, error.value(), py::none());
  });
}

}  // namespace

void bind_queries(py::object cls) {
  for (const Query& q : kQueries) {
    client::method(
        cls, q.name,
        [&q](py::handle self, py::handle exchange, py::handle symbol, py::handle ym, py::handle strike,
             py::handle cp) { return run(self, q, ContractTexts{exchange, symbol, ym, cp, strike}); },
        py::arg("exchange"), py::arg("symbol"), py::arg("ym"), py::arg("strike"), py::arg("cp"), q.doc);
  }
}

}  // namespace velmora::ovtape
