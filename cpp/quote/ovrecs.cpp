// Records of the foreign futures and options market data: the contract key
// FContract, one tick record per kind of data part, one response wrapper per
// tick record for query results, and the historical bar pair.
#include "support/python/modules.hpp"
#include "support/records/quote_records.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
using vs::QuoteKind;

PYBIND11_MODULE(ovrecs, m) {
  m.doc() =
      "Foreign futures market-data records, bars and the responses of the foreign market-data "
      "queries.";
  velmora::support::install_error_translation(m);
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::star_import(m, "velmora.core.common");

  // Stores what it is given: the client passes the contract part's texts, or
  // 0 for both display factors of a subscription key; the tick records
  // convert the factors.
  const py::object str = vs::builtin("str");
  const py::object real = vs::builtin("float");
  vs::RecordBuilder(m, "FContract")
      .field("exchage", str)
      .field("symbol", str)
      .field("ym", str)
      .field("strike", str)
      .field("cp", str)
      .field("display_denominator", real)
      .field("display_multiply", real)
      .finish();

  vs::declare_quote_kinds(m, {
      {QuoteKind::FTickDataTrade, "FTickDataTradeResponse", "成交價量查詢回覆物件"},
      {QuoteKind::FTickDataBid, "FTickDataBidResponse", "最佳買價量查詢回覆物件"},
      {QuoteKind::FTickDataOffer, "FTickDataOfferResponse", "最佳賣價量查詢回覆物件"},
      {QuoteKind::FTickDataImplied, "FTickDataImpliedResponse", "隱含價量查詢回覆物件"},
      {QuoteKind::FTickDataHighLow, "FTickDataHighLowResponse", "最高最低價查詢回覆物件"},
      {QuoteKind::FTickDataOpenclose, "FTickDataOpencloseResponse", "開收盤價查詢回覆物件"},
      {QuoteKind::FTickDataSettle, "FTickDataSettleResponse", "結算價查詢回覆物件"},
  });
  vs::declare_bar_records(m);
  vs::add_native_record_hook(m);
}
