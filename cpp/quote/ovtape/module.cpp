// velmora.quote.ovtape: the foreign futures market-data client Ovtape and
// Format, the codes with which the service names the parts of its replies
// and pushes.
#include <string>
#include <utility>
#include <vector>

#include "ovtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"
#include "support/records/records.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
namespace ov = velmora::ovtape;

namespace {

// Attribute names and type texts that become the class's __annotations__. The spellings must match
// the attributes init sets on each instance: the first three repeat kCallbackNames in setup.cpp,
// "on_disonnected" included, and the other seven repeat the callback column of the kinds table.
constexpr const char* kCallbacks[][2] = {
    {"on_error", "Optional[Callable[..., None]]"},
    {"on_connected", "Optional[Callable[..., None]]"},
    {"on_disonnected", "Optional[Callable[..., None]]"},
    {"on_tick_data_trade", "Optional[Callable[[FTickDataTrade], None]]"},
    {"on_tick_data_bid", "Optional[Callable[[FTickDataBid], None]]"},
    {"on_tick_data_offer", "Optional[Callable[[FTickDataOffer], None]]"},
    {"on_tick_data_implied", "Optional[Callable[[FTickDataImplied], None]]"},
    {"on_tick_data_high_low", "Optional[Callable[[FTickDataHighLow], None]]"},
    {"on_tick_data_open_close", "Optional[Callable[[FTickDataOpenclose], None]]"},
    {"on_tick_data_settle", "Optional[Callable[[FTickDataSettle], None]]"},
};

void declare_format(py::module_ m) {
  std::vector<std::pair<std::string, py::object>> members;
  // Constant and code come straight from the kinds table, so TICKDATATRADE becomes "P1", the same
  // code kind_of_code accepts when a frame is split.
  for (const ov::KindInfo& info : ov::kinds()) members.emplace_back(info.constant, py::str(info.code));
  // These sets are written out here, not derived from the kinds table, so a change to that table
  // leaves them as they are.
  members.emplace_back("I020_HEAD", vs::text_set({"21", "51"}));
  members.emplace_back("I021_HEAD", vs::text_set({"25", "55"}));
  members.emplace_back("I022_HEAD", vs::text_set({"27", "57"}));
  members.emplace_back("I060_HEAD", vs::text_set({"15"}));
  members.emplace_back("I080_HEAD", vs::text_set({"22", "52"}));
  members.emplace_back("I082_HEAD", vs::text_set({"28", "58"}));
  vs::declare_namespace(m, "Format", members, "外期行情訊息代碼");
}

}  // namespace

PYBIND11_MODULE(ovtape, m) {
  vs::install_error_translation(m);
  m.doc() = "外期行情\n註冊接收即時和查詢";
  vs::tape::import_tape_modules(m, "velmora.quote.ovrecs");
  vs::import_names(m, "typing", {"Any", "Callable", "Optional", "Tuple"});
  vs::import_names(m, "datetime", {"datetime", "timezone"});
  vs::import_names(m, "queue", {"Queue"});
  // Has to run before a client is created or a frame handled: until then the interned names in the
  // kinds table are null and maker() has no vector to index.
  ov::init_kinds(py::module_::import("velmora.quote.ovrecs"), m);

  py::object cls = vs::client::declare(m, "Ovtape", {}, "外期行情");
  py::dict annotations;
  for (const auto& callback : kCallbacks) annotations[callback[0]] = py::str(callback[1]);
  // Assigns a whole new dict, so an annotation added to the class earlier would be lost; the
  // values stay plain strings and are not evaluated here.
  cls.attr("__annotations__") = annotations;
  ov::bind_setup(cls);
  ov::bind_subscriptions(cls);
  ov::bind_queries(cls);
  ov::bind_dispatch(cls);
  ov::bind_events(cls);
  ov::bind_bars(cls);
  declare_format(m);
}
