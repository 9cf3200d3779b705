// Records of the securities market data: basic data of listed and
// over-the-counter stocks, the trade with the five best bids and offers, the
// opening and closing prices and index values, each with a response wrapper
// for query results.
#include "support/python/modules.hpp"
#include "support/records/quote_records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
using vs::QuoteKind;

PYBIND11_MODULE(eqrecs, m) {
  m.doc() = "Securities market-data records and the responses of the securities queries.";
  velmora::support::install_error_translation(m);
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::star_import(m, "velmora.core.common");

  const py::object base = vs::declare_quote_record(m, QuoteKind::BaseData);
  const py::object otc_base = vs::declare_quote_record(m, QuoteKind::OTCBaseData);
  const py::object tick = vs::declare_quote_record(m, QuoteKind::TickData);
  const py::object open_close = vs::declare_quote_record(m, QuoteKind::TickDataOpenClose);
  const py::object index = vs::declare_quote_record(m, QuoteKind::IndexData);
  vs::declare_quote_response(m, "BaseDataResponse", "查詢個股基本資料回覆物件", base);
  vs::declare_quote_response(m, "TickDataResponse", "查詢個股競價交易即時行情資訊回覆物件", tick);
  vs::declare_quote_response(m, "TickDataOpenCloseResponse",
                             "查詢個股競價交易開(收)盤價資料回覆物件", open_close);
  vs::declare_quote_response(m, "IndexDataResponse", "查詢指數回覆物件", index);
  vs::declare_quote_response(m, "OTCBaseDataResponse", "查詢上櫃股票個股基本資料回覆物件", otc_base);
  vs::add_native_record_hook(m);
}
