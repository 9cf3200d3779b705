// The eight queries: one request frame, then the answer that the receive
// thread collects on the kind's queue.
//
// A query never takes another request's answer: queries of one kind run one
// at a time, the kind's queue is emptied before the request goes out (a late
// answer of an earlier query is dropped), and an answer about another
// product is dropped while time remains (support/clients/client.hpp, ask_for).
#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::hmtape {

namespace {

namespace client = velmora::support::client;
namespace vs = velmora::support;
namespace tape = velmora::support::tape;

// One row describes one query completely, so run serves all of them without a branch per kind. A
// new query needs a row here and a response class of that name in the module.
struct Query {
  const char* name;
  const char* doc;
  Kind kind;
  // Name of the response class, looked up in the module at each call.
  const char* response;
  // Starts the log lines and the timeout and exception reports; it can differ from the method
  // name.
  const char* log_name;
  // Stands between the product id and the repr of the answer in the log, hence the leading space.
  const char* answer_suffix;
};

constexpr Query kQueries[] = {
    {"query_tick_data_trade", "查詢最後成交價量", kTrade, "DTickDataTradeResponse", "query_tickdatatrade",
     " end response"},
    {"query_tick_data_high_low", "查詢最高(低)價", kHighLow, "DTickDataHighLowResponse", "query_tickdatahighlow",
     " response"},
    {"query_tick_data_before_trade", "查詢最後盤前成交價量", kBeforeTrade, "DTickDataBeforeTradeResponse",
     "query_tickdatabeforetrade", " response"},
    {"query_tick_data_open", "查詢開盤價", kOpen, "DTickDataOpenResponse", "query_tickdataopen", " response"},
    {"query_index_data", "查詢現貨成交價", kIndex, "DIndexDataResponse", "query_indexdata", " response"},
    {"query_tick_data_bid_offer", "查詢最後五檔", kBidOffer, "DTickDataBidOfferResponse", "query_tickdatabidoffer",
     " response"},
    {"query_tick_data_before_bid_offer", "查詢最後盤前五檔", kBeforeBidOffer, "DTickDataBeforeBidOfferResponse",
     "query_tickdatabeforebidoffer", " response"},
    {"query_tick_data_settle", "查詢收盤行情資料訊息含結算價及未平倉合約數", kSettle, "DTickDataSettleResponse",
     "query_tick_data_settle", " response"},
};

py::object response(py::handle self, const Query& q, bool ok, py::handle error, py::handle data) {
  return module_global(self, q.response)(py::arg("ok") = ok, py::arg("error") = error, py::arg("data") = data);
}

// A refusal is reported and also returned as a response with ok False, so the caller gets the same
// type as from a successful query.
py::object refused(py::handle self, const Query& q, const char* message) {
  py::str text = message_text(message);
  client::report(self, text);
  return response(self, q, false, text, py::none());
}

// Checks the permission and the link, sends one request and waits for its answer. Refusals, a
// timeout, an empty reply and a Python error each come back as a response with ok False and a text
// in `error`.
py::object run(py::handle self, const Query& q, py::handle productid) {
  const KindInfo& info = kinds()[q.kind];
  return vs::guarded_operation([&]() -> py::object {
      if (disabled(self)) return refused(self, q, "MSG011");
      py::object prefix = py::str(q.log_name) + py::str(" productid");
      // This joins text to text, so an id such as None or a number raises here, before anything is
      // sent, and ends in the error handler below.
      client::log(self, prefix + py::reinterpret_borrow<py::object>(productid) + py::str(" begin"));
      py::object link = self.attr("_wirelink");
      if (!vs::truthy(link.attr("connected"))) return refused(self, q, "MSG014");
      refuse_control_characters(productid, "productid");
      py::object productkind = module_global(self, "Common").attr("get_productkind")(productid);
      // Kinds without an X code never look at the id. For "ABCDX1" the trade query sends "X020" in
      // the separated form, while the settle query sends plain "72".
      const bool separated = info.xcode && is_x_product(productid);
      py::object frame = item_frame(self, "HEAD_QUERY", separated ? info.xcode : info.request, separated, productkind,
                                    productid);
      // The reply is collected by on_query_reply, which finishes it on this same info.queue. The
      // test compares the record's info.key field, "commodityid" or "index_kind", with the id
      // asked for.
      std::optional<py::object> answer = tape::ask(
          self, py::str(info.digits), info.queue, frame,
          [&](py::handle got) { return tape::answers(got, info.key, productid); });
      // Two kinds of nothing are told apart: an empty optional means that no answer came in time,
      // while an answer holding None means that the reply carried no data.
      if (!answer) {
        tape::report_timeout(self, q.log_name);
        return response(self, q, false, py::str("timeout"), py::none());
      }
      client::log(self, prefix + py::reinterpret_borrow<py::object>(productid) + py::str(q.answer_suffix) +
                            py::repr(*answer));
      if (answer->is_none()) return response(self, q, false, py::str("查無資料"), py::none());
      return response(self, q, true, py::str(""), *answer);
    }, [&](py::error_already_set& error) {
    // The error text goes out with the log name in front through report and log, and without it,
    // after scrub, in the response.
    py::str text = vs::error_text(error);
    py::str report = py::str(q.log_name) + py::str(" -Exception ") + text;
    client::report(self, report);
    client::log(self, report);
    return response(self, q, false, client::scrub(self, text), py::none());
  });
}

}  // namespace

void bind_queries(py::object cls) {
  for (const Query& q : kQueries) {
    // The lambda keeps a reference to the row, which is valid because kQueries lives as long as
    // the program. Rows from a local table would dangle.
    client::method(cls, q.name, [&q](py::handle self, py::handle productid) { return run(self, q, productid); },
                   py::arg("productid"), q.doc);
  }
}

}  // namespace velmora::hmtape
