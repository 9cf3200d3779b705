// Quote records of the market-data services: where each field of a record is
// read in an item's field list and how it is converted, and makers that build
// the records straight from the fields that a client cut out of a frame.
//
// The layouts here are the single description of every quote record: the
// records modules (velmora.quote.hmrecs, ovrecs, eqrecs) declare their
// classes and Python constructors from them, and the market-data clients
// build the same records natively with QuoteMaker, so both roads give equal
// records with the same attributes in the same order.
//
// Numbers. Domestic and foreign fields go through Common.parse_float and
// Common.parse_number, which are the very functions of support/wire/numbers; the
// records call those functions natively instead of looking them up on the
// Common class for every field (same results, same failures) while the class
// still holds them; a script's replacement on the class is called instead
// (common_parsers_native).
// Securities fields are read as Python's float() and int() read a text,
// except that a float that is no finite number (nan, inf) is refused too.
//
// The makers stand in for the client module's call of its record name
// (`DTickDataTrade(fields)`): once told that module (named_in), a maker
// fills a record natively only while the module's name is still the class
// it fills and that class is as declared (RecordType::unchanged); otherwise
// it calls the name with the fields as a list of texts, as the Python does.
//
// In a client (GIL held; the makers are made once, at start):
//   QuoteMaker trade(QuoteKind::DTickDataTrade);
//   trade.named_in(client_module);
//   py::object record = trade(split_utf8(payload, '@'));
//   ContractMaker contracts;  QuoteMaker bid(QuoteKind::FTickDataBid);
//   QuoteContract contract = contracts(split_utf8(first_part, '\x01'));
//   py::object tick = bid(contract, split_utf8(part, '\x01'));
//   QuoteMaker basic(QuoteKind::BaseData);  // Big5 fields, e.g. from split_big5
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/python/kit.hpp"
#include "support/records/field_lists.hpp"
#include "support/records/records.hpp"

namespace velmora::support {
namespace py = pybind11;

enum class QuoteKind : unsigned char {
  // velmora.quote.hmrecs: items of the domestic futures market data.
  DTickDataTrade, DTickDataHighLow, DTickDataBeforeTrade, DTickDataOpen, DIndexData,
  DTickDataBidOffer, DTickDataBeforeBidOffer, DTickDataSettle,
  // velmora.quote.ovrecs: data parts of the foreign futures market data.
  FTickDataTrade, FTickDataBid, FTickDataOffer, FTickDataImplied, FTickDataHighLow,
  FTickDataOpenclose, FTickDataSettle,
  // velmora.quote.eqrecs: records of the securities market data.
  BaseData, OTCBaseData, TickData, TickDataOpenClose, IndexData,
};
inline constexpr std::size_t kQuoteKinds = static_cast<std::size_t>(QuoteKind::IndexData) + 1;

// A quote record's field: read at `position` and converted; `contract`
// fields index QuoteContract::values, `series` fields are the trade's price
// (position 0) or quantity (position 1) series.
using QuoteField = ListedField;

struct QuoteLayout {
  QuoteKind kind;
  const char* module;  // "velmora.quote.hmrecs"
  const char* name;    // class name
  const char* doc;     // nullptr where the record has no description text
  FieldText text;      // how its service sends text
  bool foreign;        // built from an FContract and a data part
  std::vector<QuoteField> fields;  // in declaration order, which is also the order of reading
};

// Needs the GIL on first use (the names are interned then).
const QuoteLayout& quote_layout(QuoteKind kind);
// The layouts of one records module, in declaration order.
std::vector<const QuoteLayout*> quote_layouts(const char* module);

// The values that a foreign tick record takes from its contract, in the
// tick record's order: exchage, symbol, ym, cp, strike as they are, then the
// two display factors through Common.parse_float. Worked out once per
// contract and shared by every tick record of its item.
struct QuoteContract {
  // The FContract: read by of(), made by ContractMaker::plain, or made from
  // `fields` only when a tick record is made by its class's call (a maker
  // off its native road), then shared by the item's other tick records.
  mutable py::object record;
  std::array<py::object, 7> values;
  std::span<const std::string_view> fields;  // the contract part's fields, while its item is read

  // Reads an existing contract object (any object with those attributes).
  static QuoteContract of(py::handle contract);
};

// Builds FContract records from the contract part of a foreign item.
class ContractMaker {
 public:
  // `records` is the ovrecs module; imported when null. Needs the GIL.
  explicit ContractMaker(py::handle records = {});
  // The first seven fields, as texts, in declaration order (exchage, symbol,
  // ym, strike, cp, display_denominator, display_multiply); IndexError when
  // there are fewer. Needs the GIL.
  QuoteContract operator()(std::span<const std::string_view> fields) const;

  // As QuoteMaker::named_in: `module` names FContract for the client.
  void named_in(py::module_ module);
  // Whether the client's FContract is the class this maker fills, unchanged.
  bool native_class() const;
  // The contract made by the client's FContract from the first seven
  // fields as texts (IndexError for fewer), its values read from it.
  QuoteContract plain(std::span<const std::string_view> fields) const;

 private:
  RecordType type_;
  RecordStamp stamp_;
  ModuleGlobals names_;
  bool named_ = false;
  mutable std::uint64_t names_version_ = 0;  // of the module's namespace when the name was last found right
};

// Builds the records of one kind from field lists without running the
// Python constructor. Made once per kind (at client start), used per item.
class QuoteMaker {
 public:
  QuoteMaker() = default;  // a placeholder until assigned a real maker
  // The record class is taken once from `records` (the kind's records
  // module; imported when null). `text` defaults to the service's encoding.
  // Needs the GIL.
  explicit QuoteMaker(QuoteKind kind, py::handle records = {});
  QuoteMaker(QuoteKind kind, py::handle records, FieldText text);

  const py::object& type() const { return type_.type(); }

  // From now on records are filled natively only while `module` (the
  // client's module) names this maker's class under the record's name and
  // the class is unchanged; otherwise they are made by calling that name
  // (a foreign tick record with the contract record, made by the module's
  // FContract when the item's contract has none yet). Needs the GIL.
  void named_in(py::module_ module);
  // Whether records are filled natively now (always, until named_in).
  bool native_class() const;

  // From now on the maker keeps the last text it read at each text field
  // and hands out that same str while the bytes there repeat (flags, units,
  // currency, a stock's code and name pushed again): equal values of the same
  // type, with fewer texts made, decoded and freed. Only for a maker used
  // under the GIL, as every maker is; its copies keep their own texts.
  void reuse_texts();
  // What it keeps per field position then: the bytes last read there and
  // their text.
  struct LastText {
    std::string bytes;
    py::object text;
  };

  // A record from the fields of one item, position 0 first (for domestic
  // items the kind code already cut off). Raises IndexError as the
  // constructor does for a list that is too short. Needs the GIL.
  py::object operator()(std::span<const std::string_view> fields) const;
  // A foreign tick record: the item's contract and one data part, whose
  // position 0 is the tick code.
  py::object operator()(const QuoteContract& contract,
                        std::span<const std::string_view> fields) const;

 private:
  const QuoteLayout* layout_ = nullptr;
  RecordType type_;
  RecordStamp stamp_;
  FieldText text_ = FieldText::utf8;
  mutable std::vector<LastText> last_texts_;
  ModuleGlobals names_;
  bool named_ = false;
  mutable std::uint64_t names_version_ = 0;  // of the module's namespace when the name was last found right

  // cls(texts) or cls(contract record, texts), cls the module's name.
  py::object made_by_class(std::span<const std::string_view> fields, const QuoteContract* contract) const;
};

// Fills `record` from the Python list `data` as the Python constructors do
// (`contract` only for foreign kinds). Raises what the constructor raises.
void fill_quote_from_list(PyObject* record, const QuoteLayout& layout, PyObject* data,
                          const QuoteContract* contract);

}  // namespace velmora::support
