// velmora.quote.hmtape: the domestic futures market-data client Hmtape and
// Format, the codes of the futures market-data service as this client
// speaks them.
#include <string>
#include <utility>
#include <vector>

#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
namespace hm = velmora::hmtape;

namespace {

// Each pair is an attribute name and its annotation text. The data callbacks must be spelled as in
// kinds(), because dispatch fetches them by that name; a name absent from the class would make the
// lookup raise for each pushed item of that kind, unless the script had set it.
constexpr const char* kCallbacks[][2] = {
    {"on_error", "Optional[Callable[[Any, Any], None]]"},
    {"on_connected", "Optional[Callable[[Any, Any], None]]"},
    {"on_disonnected", "Optional[Callable[[Any, Any], None]]"},
    {"on_tick_data_trade", "Optional[Callable[[Any, DTickDataTrade], None]]"},
    {"on_tick_data_high_low", "Optional[Callable[[Any, DTickDataHighLow], None]]"},
    {"on_index_data", "Optional[Callable[[Any, DIndexData], None]]"},
    {"on_tick_data_bid_offer", "Optional[Callable[[Any, DTickDataBidOffer], None]]"},
    {"on_tick_data_before_trade", "Optional[Callable[[Any, DTickDataBeforeTrade], None]]"},
    {"on_tick_data_before_bid_offer", "Optional[Callable[[Any, DTickDataBeforeBidOffer], None]]"},
    {"on_tick_data_open", "Optional[Callable[[Any, DTickDataOpen], None]]"},
    {"on_tick_data_settle", "Optional[Callable[[Any, DTickDataSettle], None]]"},
};

// The values repeat the request codes, X codes and item codes of kinds() for scripts to read.
// Dispatch and requests use kinds() and not Format, so a changed code has to be changed in both
// places.
void declare_format(py::module_ m) {
  std::vector<std::pair<std::string, py::object>> members = {
      {"I020", py::str("20")}, {"I021", py::str("21")}, {"I022", py::str("22")}, {"I023", py::str("23")},
      {"I060", py::str("60")}, {"I080", py::str("80")}, {"I082", py::str("82")}, {"I072", py::str("72")},
      {"X010", py::str("X010")}, {"X020", py::str("X020")}, {"X021", py::str("X021")},
      {"X060", py::str("X060")}, {"X080", py::str("X080")},
      {"I020_HEAD", vs::text_set({"21", "51"})}, {"I021_HEAD", vs::text_set({"25", "55"})},
      {"I022_HEAD", vs::text_set({"27", "57"})}, {"I023_HEAD", vs::text_set({"26", "56"})},
      {"I060_HEAD", vs::text_set({"15"})},       {"I080_HEAD", vs::text_set({"22", "52"})},
      {"I082_HEAD", vs::text_set({"28", "58"})}, {"I072_HEAD", vs::text_set({"33", "63"})},
  };
  vs::declare_namespace(m, "Format", members, "內期行情訊息代碼");
}

}  // namespace

// Runs once at import. The record module and the kind table are made ready first, then the class
// is declared, and the bind functions add their methods to it.
PYBIND11_MODULE(hmtape, m) {
  vs::install_error_translation(m);
  // Help texts are the client's own, without generated signature lines.
  py::options options;
  // The setting lasts as long as `options` lives, so the methods have to be bound before this
  // function returns.
  options.disable_function_signatures();
  m.doc() = "內期行情\n註冊接收即時和查詢";
  vs::tape::import_tape_modules(m, "velmora.quote.hmrecs");
  vs::import_names(m, "typing", {"Tuple"});
  vs::import_names(m, "datetime", {"datetime", "timezone"});
  // Must be done before an Hmtape can be created or receive a frame: its set-up stores the
  // registries under the interned names made here, and dispatch builds records with the makers.
  hm::init_kinds(py::module_::import("velmora.quote.hmrecs"), m);

  py::object cls = vs::client::declare(m, "Hmtape", {}, "內期行情");
  py::dict annotations;
  for (const auto& callback : kCallbacks) {
    // None on the class is the default that an instance falls back on. Dispatch then finds the
    // attribute, sees None and builds no record; a callable set on the instance hides it.
    cls.attr(callback[0]) = py::none();
    annotations[callback[0]] = py::str(callback[1]);
  }
  cls.attr("__annotations__") = annotations;
  hm::bind_setup(cls);
  hm::bind_subscriptions(cls);
  hm::bind_queries(cls);
  hm::bind_dispatch(cls);
  hm::bind_events(cls);
  hm::bind_bars(cls);
  declare_format(m);
}
