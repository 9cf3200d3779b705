// The seven data kinds of the foreign futures market data, and the small
// helpers every concern of the client uses.
#include <functional>
#include <string>
#include <vector>

#include "ovtape.hpp"
#include "support/clients/client.hpp"
#include "support/wire/codecs.hpp"
#include "support/wire/numbers.hpp"
#include "support/python/errors.hpp"
#include "support/clients/tape.hpp"

namespace velmora::ovtape {

namespace vs = velmora::support;
namespace tape = velmora::support::tape;

std::array<KindInfo, kKinds>& kinds() {
  static std::array<KindInfo, kKinds> table = {{
      {"P1", "TICKDATATRADE", "tickdatatrade", QuoteKind::FTickDataTrade, "on_tick_data_trade"},
      {"P2", "TICKDATABID", "tickdatabid", QuoteKind::FTickDataBid, "on_tick_data_bid"},
      {"P3", "TICKDATAOFFER", "tickdataoffer", QuoteKind::FTickDataOffer, "on_tick_data_offer"},
      {"P4", "TICKDATAIMPLIED", "tickdataimplied", QuoteKind::FTickDataImplied, "on_tick_data_implied"},
      {"P5", "TICKDATAHIGHLOW", "tickdatahighlow", QuoteKind::FTickDataHighLow, "on_tick_data_high_low"},
      {"P6", "TICKDATAOPENCLOSE", "tickdataopenclose", QuoteKind::FTickDataOpenclose, "on_tick_data_open_close"},
      {"P7", "TICKDATASETTLE", "tickdatasettle", QuoteKind::FTickDataSettle, "on_tick_data_settle"},
  }};
  return table;
}

namespace {

// Made once at import and kept for the life of the process.
std::vector<vs::QuoteMaker>* quote_makers = nullptr;
vs::ContractMaker* contract_maker = nullptr;

// Recently seen contract parts and their values: a contract's texts are
// decoded once, not for every push. Used only with the GIL held; kept for
// the life of the process (its references are never given back).
struct CachedContract {
  std::string part;
  std::array<PyObject*, 7> values{};
};
constexpr std::size_t kCachedContracts = 64;
std::array<CachedContract, kCachedContracts>* contract_cache = nullptr;

}  // namespace

int kind_of_code(std::string_view code) {
  // "P1" .. "P7"
  if (code.size() != 2 || code[0] != 'P') return -1;
  const int digit = code[1] - '1';
  return digit >= 0 && digit < kKinds ? digit : -1;
}

void init_kinds(py::module_ records, py::module_ module) {
  quote_makers = new std::vector<vs::QuoteMaker>();
  for (KindInfo& info : kinds()) {
    const std::string stem = info.stem;
    info.slot = tape::name((stem + "_temp").c_str());
    info.queue = tape::name((stem + "_queue").c_str());
    info.callback_name = tape::name(info.callback);
    quote_makers->emplace_back(info.record, records);
    quote_makers->back().named_in(module);
  }
  contract_maker = new vs::ContractMaker(records);
  contract_maker->named_in(module);
  contract_cache = new std::array<CachedContract, kCachedContracts>();
}

const vs::QuoteMaker& maker(int kind) { return (*quote_makers)[static_cast<std::size_t>(kind)]; }
vs::QuoteContract contract_of(std::string_view part, std::span<const std::string_view> fields) {
  // The cache holds the display factors as the native parser reads them.
  if (!contract_maker->native_class() || !vs::common_parsers_native()) return contract_maker->plain(fields);
  if (fields.size() < 7) throw py::index_error("list index out of range");
  CachedContract& entry = (*contract_cache)[std::hash<std::string_view>{}(part) % kCachedContracts];
  if (entry.values[0] == nullptr || entry.part != part) {
    // exchage, symbol, ym, cp, strike as texts (the part sends strike before
    // cp), then the two display factors as numbers.
    std::array<py::object, 7> made = {vs::decode_utf8(fields[0]), vs::decode_utf8(fields[1]),
                                      vs::decode_utf8(fields[2]), vs::decode_utf8(fields[4]),
                                      vs::decode_utf8(fields[3]), py::float_(vs::parse_float(fields[5])),
                                      py::float_(vs::parse_float(fields[6]))};
    for (std::size_t i = 0; i < 7; ++i) {
      Py_XDECREF(entry.values[i]);
      entry.values[i] = made[i].release().ptr();
    }
    entry.part.assign(part);
  }
  vs::QuoteContract contract;
  for (std::size_t i = 0; i < 7; ++i) contract.values[i] = py::reinterpret_borrow<py::object>(entry.values[i]);
  contract.fields = fields;
  return contract;
}

py::str message_text(const char* name) {
  return py::module_::import("velmora.quote.ovtape").attr("Error").attr(name);
}

py::object contract_frame(py::handle self, const char* head, const ContractTexts& c) {
  py::object spec = module_global(self, "QuoteSpec");
  return spec.attr("ovrecs")(self.attr("_usersettings").attr("userid"), spec.attr(head), "PT", c.exchange, c.symbol,
                             c.ym, c.cp, c.strike);
}

void refuse_control_characters(const ContractTexts& c) {
  const std::pair<const char*, py::handle> texts[] = {
      {"exchange", c.exchange}, {"symbol", c.symbol}, {"ym", c.ym}, {"cp", c.cp}, {"strike", c.strike}};
  for (const auto& [name, value] : texts) {
    if (vs::client::has_control_character(value)) throw py::value_error(std::string(name) + " holds a control character");
  }
}

py::object request_line(const char* label, const ContractTexts& c) {
  return py::str(label) + py::str(c.exchange) + py::str(" symbol") + py::str(c.symbol) + py::str(" ym") +
         py::str(c.ym) + py::str(" cp") + py::str(c.cp) + py::str(" strike") + py::str(c.strike);
}

}  // namespace velmora::ovtape
