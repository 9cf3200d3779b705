// Records of the domestic futures and options market data: one tick record
// per kind of item that the service sends, one response wrapper per tick
// record for query results, and the historical bar pair.
#include "support/python/modules.hpp"
#include "support/records/quote_records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
using vs::QuoteKind;

PYBIND11_MODULE(hmrecs, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "內期行情物件";
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::star_import(m, "velmora.core.common");

  vs::declare_quote_kinds(m, {
      {QuoteKind::DTickDataTrade, "DTickDataTradeResponse", "成交價量查詢回覆物件"},
      {QuoteKind::DTickDataHighLow, "DTickDataHighLowResponse", "最高最低價查詢回覆物件"},
      {QuoteKind::DTickDataBeforeTrade, "DTickDataBeforeTradeResponse", "試撮成交價量查詢回覆物件"},
      {QuoteKind::DTickDataOpen, "DTickDataOpenResponse", "開盤價查詢回覆物件"},
      {QuoteKind::DIndexData, "DIndexDataResponse", "現貨價格查詢回覆物件"},
      {QuoteKind::DTickDataBidOffer, "DTickDataBidOfferResponse", "最佳買賣價查詢回覆物件"},
      {QuoteKind::DTickDataBeforeBidOffer, "DTickDataBeforeBidOfferResponse",
       "試撮最佳買賣價查詢回覆物件"},
      {QuoteKind::DTickDataSettle, "DTickDataSettleResponse",
       "收盤行情資料訊息含結算價及未平倉合約數回覆物件"},
  });
  vs::declare_bar_records(m);
  vs::add_native_record_hook(m);
}
