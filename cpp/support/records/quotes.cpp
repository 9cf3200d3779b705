/*
 * Keeps a table that says, for each kind of tick record, which field sits where in an incoming
 * item and how it is converted, and fills records from it. QuoteMaker reads byte views and stamps
 * a finished record at once; fill_quote_from_list reads a Python list and sets field after field.
 * ContractMaker makes the contract whose seven values foreign records copy. After named_in,
 * QuoteMaker first checks that the client module still holds the unchanged native class under its
 * name, and otherwise calls whatever that name holds. The table is built on first use, indexed by
 * QuoteKind.
 */
#include "support/records/quotes.hpp"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "support/python/names.hpp"
#include "support/wire/codecs.hpp"
#include "support/wire/numbers.hpp"

namespace velmora::support {

namespace {

constexpr const char* kDomestic = "velmora.quote.hmrecs";
constexpr const char* kForeign = "velmora.quote.ovrecs";
constexpr const char* kSecurities = "velmora.quote.eqrecs";

// The most fields of a quote record; checked for every layout.
constexpr std::size_t kMostQuoteFields = 32;

// ---- layouts ----------------------------------------------------------------

class LayoutWriter {
 public:
  LayoutWriter(QuoteKind kind, const char* module, const char* name, const char* doc,
               FieldText text = FieldText::utf8) {
    layout_.kind = kind;
    layout_.module = module;
    layout_.name = name;
    layout_.doc = doc;
    layout_.text = text;
    layout_.foreign = false;
  }

  LayoutWriter& text(const std::string& name, int position) {
    return add(name, "str", position, Conversion::text);
  }
  // `type` is what the class declares and `conversion` what is done to the value; the two may
  // differ. The interned key is made once here, so setting the attribute later needs no new name.
  LayoutWriter& add(const std::string& name, const char* type, int position, Conversion conversion) {
    layout_.fields.push_back({name, type, position, conversion, interned_name(name)});
    return *this;
  }
  // exchage, symbol, ym, cp, strike, display_denominator, display_multiply.
  LayoutWriter& contract_fields() {
    // Set together with the contract's fields, so a layout that reads the contract is also one
    // that demands it. The positions 0 to 6 index QuoteContract::values, not the item, whose own
    // fields are numbered separately.
    layout_.foreign = true;
    const char* names[] = {"exchage", "symbol", "ym", "cp", "strike"};
    for (int i = 0; i < 5; ++i) add(names[i], "str", i, Conversion::contract);
    add("display_denominator", "float", 5, Conversion::contract);
    return add("display_multiply", "float", 6, Conversion::contract);
  }
  // Moves the layout out, so it must be the last call on a writer.
  QuoteLayout done() { return std::move(layout_); }

 private:
  QuoteLayout layout_;
};

constexpr Conversion kFloat = Conversion::common_float;
constexpr Conversion kNumber = Conversion::common_number;

// commodityid .. matchtime, shared by the trade and the pre-open trade.
LayoutWriter& trade_head(LayoutWriter& w) {
  w.text("commodityid", 0).text("infotime", 1).add("matchprice", "float", 2, kFloat);
  w.add("matchquantity", "int", 3, kNumber).add("matchtotalqty", "int", 4, kNumber);
  w.add("matchbuycnt", "int", 5, kNumber).add("matchsellcnt", "int", 6, kNumber);
  return w.text("matchtime", 7);
}

// Five levels: bid level k at 2k-1 (price) and 2k (quantity), offer level k
// at 2k+9 and 2k+10; declared all bid prices, bid quantities, offer prices,
// offer quantities.
QuoteLayout domestic_book(QuoteKind kind, const char* name, const char* doc) {
  LayoutWriter w(kind, kDomestic, name, doc);
  // Level 3 has its bid at 5 and 6 and its offer at 15 and 16; the last quantity, sq5, sits at 20,
  // which makes 21 fields.
  w.text("commodityid", 0);
  for (int k = 1; k <= 5; ++k) w.add("bp" + std::to_string(k), "float", 2 * k - 1, kFloat);
  for (int k = 1; k <= 5; ++k) w.add("bq" + std::to_string(k), "int", 2 * k, kNumber);
  for (int k = 1; k <= 5; ++k) w.add("sp" + std::to_string(k), "float", 2 * k + 9, kFloat);
  for (int k = 1; k <= 5; ++k) w.add("sq" + std::to_string(k), "int", 2 * k + 10, kNumber);
  return w.done();
}

QuoteLayout domestic_settle() {
  LayoutWriter w(QuoteKind::DTickDataSettle, kDomestic, "DTickDataSettle",
                 "收盤行情資料訊息含結算價及未平倉合約數");
  w.text("commodityid", 0);
  // Counted on through the loops: prices take 1 to 8, the eleven counts 9 to 19, and the last
  // three fields 20, 21 and 22. Moving a name therefore shifts what the names after it read.
  int position = 1;
  for (const char* name : {"period_high_price", "period_low_price", "daily_high_price",
                           "daily_low_price", "open_price", "last_bid_price", "last_ask_price",
                           "close_price"}) {
    w.add(name, "float", position++, kFloat);
  }
  for (const char* name : {"total_bid_orders", "total_bid_volume", "total_ask_orders",
                           "total_ask_volume", "total_trades", "total_trade_volume",
                           "merged_bid_orders", "merged_bid_volume", "merged_ask_orders",
                           "merged_ask_volume", "merged_volume"}) {
    w.add(name, "int", position++, kNumber);
  }
  w.add("settlement_price", "float", position++, kFloat);
  w.add("open_interest", "int", position++, kNumber);
  w.add("block_trade_volume", "int", position++, kNumber);
  return w.done();
}

// Ten levels after the contract fields: level k at 2k-1 (price) and 2k (volume).
QuoteLayout foreign_book(QuoteKind kind, const char* name, const char* doc, const std::string& side) {
  // Item position 0 is not read. Level 10 sits at 19 and 20; with the seven contract fields that
  // makes 27 fields, within kMostQuoteFields.
  LayoutWriter w(kind, kForeign, name, doc);
  w.contract_fields();
  for (int k = 1; k <= 10; ++k) {
    const std::string level = side + "DOM" + std::to_string(k);
    w.add(level + "Price", "float", 2 * k - 1, kFloat);
    w.add(level + "Volume", "int", 2 * k, kNumber);
  }
  return w.done();
}

QuoteLayout foreign_pair(QuoteKind kind, const char* name, const char* doc, const char* first,
                         const char* second) {
  LayoutWriter w(kind, kForeign, name, doc);
  w.contract_fields().add(first, "float", 1, kFloat).add(second, "float", 2, kFloat);
  return w.done();
}

// The basic data of listed and over-the-counter stocks keep every field as
// sent, also those declared as numbers or a truth value.
QuoteLayout basic_data(QuoteKind kind, const char* name, const char* doc, bool otc) {
  LayoutWriter w(kind, kSecurities, name, doc, FieldText::big5);
  std::vector<std::pair<const char*, const char*>> fields = {
      {"stock_code", "str"}, {"product_name", "str"}, {"industry", "str"},
      {"security_type", "str"}, {"stock_abnormal_code", "str"}};
  // This extra field takes position 5 and moves the ten fields below to 6 to 15. The other form
  // has them at 5 to 14 and fills 15 with foreign_stock_identifier, so trading_unit is at 16 and
  // trading_currency_code at 17 in both.
  if (otc) fields.push_back({"stock_type", "str"});
  for (auto field : std::initializer_list<std::pair<const char*, const char*>>{
           {"reference_price", "float"}, {"upper_limit_price", "float"},
           {"lower_limit_price", "float"}, {"non_10_denomination", "bool"},
           {"abnormal_recommendation_note", "str"}, {"special_abnormal_security_note", "str"},
           {"day_trading_note", "str"}, {"exempt_short_selling_note", "str"},
           {"exempt_borrowing_short_selling_note", "str"}, {"matching_cycle_seconds", "int"}}) {
    fields.push_back(field);
  }
  if (!otc) fields.push_back({"foreign_stock_identifier", "str"});
  fields.push_back({"trading_unit", "int"});
  fields.push_back({"trading_currency_code", "str"});
  int position = 0;
  for (auto [field, type] : fields) w.add(field, type, position++, Conversion::text);
  return w.done();
}

QuoteLayout securities_tick() {
  LayoutWriter w(QuoteKind::TickData, kSecurities, "TickData", "個股競價交易即時行情資訊",
                 FieldText::big5);
  w.text("stock_code", 0).text("match_time", 1).text("limit_up_down_note", 2).text("status_note", 3);
  w.add("cumulative_volume", "int", 4, Conversion::int_literal);
  w.add("trade_price", "float", 5, Conversion::float_literal);
  w.add("trade_volume", "int", 6, Conversion::int_literal);
  for (const char* side : {"bid", "ask"}) {
    // Bid level 1 is at 7 and 8 (5 + 2 and 5 + 3) and level 5 at 15 and 16; ask level 1 follows at
    // 17 and 18, and level 5 ends at 25 and 26.
    const int base = side[0] == 'b' ? 5 : 15;
    for (int k = 1; k <= 5; ++k) {
      const std::string level = std::to_string(k);
      w.add(std::string("best_") + side + "_price_" + level, "float", base + 2 * k,
            Conversion::float_literal);
      w.add(std::string("best_") + side + "_volume_" + level, "int", base + 2 * k + 1,
            Conversion::int_literal);
    }
  }
  return w.done();
}

std::vector<QuoteLayout>* build_layouts() {
  auto* all = new std::vector<QuoteLayout>();  // lives as long as the process
  using K = QuoteKind;
  {
    LayoutWriter w(K::DTickDataTrade, kDomestic, "DTickDataTrade", "成交價揭示");
    // For a series the position is no place in the item: 0 picks the prices and 1 the quantities
    // gathered by read_series.
    trade_head(w).add("matchpricedata", "list", 0, Conversion::series);
    all->push_back(w.add("matchqtydata", "list", 1, Conversion::series).done());
  }
  {
    LayoutWriter w(K::DTickDataHighLow, kDomestic, "DTickDataHighLow", "最高最低價揭示");
    w.text("commodityid", 0).text("showtime", 1);
    all->push_back(w.add("dayhighprice", "float", 2, kFloat).add("daylowprice", "float", 3, kFloat).done());
  }
  {
    LayoutWriter w(K::DTickDataBeforeTrade, kDomestic, "DTickDataBeforeTrade", "盤前揭示成交價揭示");
    all->push_back(trade_head(w).done());
  }
  {
    LayoutWriter w(K::DTickDataOpen, kDomestic, "DTickDataOpen", "開盤價揭示");
    w.text("commodityid", 0).text("opentime", 1);
    all->push_back(w.add("openprice", "float", 2, kFloat).add("openquantity", "int", 3, kNumber).done());
  }
  {
    LayoutWriter w(K::DIndexData, kDomestic, "DIndexData", "現貨價");
    all->push_back(w.text("index_kind", 0).text("index_time", 1).add("index_value", "float", 2, kFloat).done());
  }
  all->push_back(domestic_book(K::DTickDataBidOffer, "DTickDataBidOffer", "委託簿揭示"));
  all->push_back(domestic_book(K::DTickDataBeforeBidOffer, "DTickDataBeforeBidOffer", "盤前委託簿揭示"));
  all->push_back(domestic_settle());
  {
    LayoutWriter w(K::FTickDataTrade, kForeign, "FTickDataTrade", "即時成交價量");
    w.contract_fields().add("total", "int", 1, kNumber).add("lastprice", "float", 2, kFloat);
    all->push_back(w.add("lastvolume", "int", 3, kNumber).text("time", 4).done());
  }
  all->push_back(foreign_book(K::FTickDataBid, "FTickDataBid", "即時最佳買進報價", "Bid"));
  all->push_back(foreign_book(K::FTickDataOffer, "FTickDataOffer", nullptr, "Offer"));
  {
    LayoutWriter w(K::FTickDataImplied, kForeign, "FTickDataImplied", "即時隱含買賣價量");
    w.contract_fields().add("ImpliedBidPrice", "float", 1, kFloat).add("ImpliedBidVolume", "int", 2, kNumber);
    all->push_back(w.add("ImpliedOfferPrice", "float", 3, kFloat).add("ImpliedOfferVolume", "int", 4, kNumber).done());
  }
  all->push_back(foreign_pair(K::FTickDataHighLow, "FTickDataHighLow", "即時最高最低價", "High", "Low"));
  all->push_back(foreign_pair(K::FTickDataOpenclose, "FTickDataOpenclose", "即時開收盤價", "Opening", "Closing"));
  all->push_back(foreign_pair(K::FTickDataSettle, "FTickDataSettle", "即時結算價", "CurrStl", "NewStl"));
  all->push_back(basic_data(K::BaseData, "BaseData", "個股基本資料回覆", false));
  all->push_back(basic_data(K::OTCBaseData, "OTCBaseData", "上櫃股票個股基本資料", true));
  all->push_back(securities_tick());
  {
    LayoutWriter w(K::TickDataOpenClose, kSecurities, "TickDataOpenClose", "個股競價交易開(收)盤價資料",
                   FieldText::big5);
    w.text("stock_code", 0);
    int position = 1;
    for (const char* name : {"open_price", "high_price", "low_price", "last_trade_price"}) {
      w.add(name, "float", position++, Conversion::float_literal);
    }
    all->push_back(w.add("cumulative_volume", "int", 5, Conversion::int_literal).text("time", 6).done());
  }
  {
    LayoutWriter w(K::IndexData, kSecurities, "IndexData", "指數資料", FieldText::big5);
    w.text("index_code", 0).text("index_time", 1);
    all->push_back(w.add("latest_index", "float", 2, Conversion::float_literal).done());
  }
  // quote_layout uses the kind as an index, so a wrong order would hand out another kind's layout.
  // The field limit guards the fixed arrays that stamped() and QuoteMaker fill without a bounds
  // check.
  for (std::size_t i = 0; i < all->size(); ++i) {
    if (static_cast<std::size_t>((*all)[i].kind) != i) throw std::logic_error("quote layouts out of order");
    if ((*all)[i].fields.size() > kMostQuoteFields) throw std::logic_error("a quote record with too many fields");
  }
  return all;
}

const std::vector<QuoteLayout>& layouts() {
  // Built once, on the first call, even with several threads. If building throws, nothing is kept
  // and the next call builds again. References handed out stay valid because the table is neither
  // freed nor changed.
  static const std::vector<QuoteLayout>* all = build_layouts();
  return *all;
}

// ---- filling ----------------------------------------------------------------

// The further trades of a trade item: the pair count at position 9 (read only
// when there are 12 fields or more), then price and quantity pairs from
// position 10; a quantity missing at the very end is left out.
void read_series(const FieldSource& source, py::object& prices, py::object& quantities) {
  // New lists for this record, so changing one record's list leaves the others alone.
  prices = owned(PyList_New(0));
  quantities = owned(PyList_New(0));
  // With 11 fields or fewer both lists stay empty and the count is not even read.
  if (source.size() <= 11) return;
  int overflow = 0;
  long long count = PyLong_AsLongLongAndOverflow(source.read(9, Conversion::common_number).ptr(), &overflow);
  if (overflow > 0) count = LLONG_MAX;  // the prices run out first
  // -1 is an error only with an exception set. A real -1, or a number below the range, leaves
  // none, and the loop runs zero times.
  if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
  for (long long k = 0; k < count; ++k) {
    // A count of 2 reads prices at 10 and 12 and quantities at 11 and 13. With 13 fields position
    // 13 is missing, so two prices and one quantity result. The price's position is not tested
    // here but left to source.read.
    const std::size_t price = 10 + 2 * static_cast<std::size_t>(k);
    if (PyList_Append(prices.ptr(), source.read(price, Conversion::common_float).ptr()) != 0) {
      throw py::error_already_set();
    }
    if (price + 1 < source.size() &&
        PyList_Append(quantities.ptr(), source.read(price + 1, Conversion::common_number).ptr()) != 0) {
      throw py::error_already_set();
    }
  }
}

// Reads every field of `layout` from `source` in declaration order and
// hands each to `store(i, value)` as soon as it is read.
template <typename Store>
void read_fields(const QuoteLayout& layout, const FieldSource& source, const QuoteContract* contract,
                 Store&& store) {
  // Checked first, since the contract case below reads through the pointer.
  if (layout.foreign && !contract) throw std::logic_error("a foreign tick record needs its contract");
  py::object prices, quantities;
  std::size_t i = 0;
  for (const QuoteField& field : layout.fields) {
    switch (field.conversion) {
      case Conversion::contract:
        store(i++, contract->values[field.position]);
        break;
      case Conversion::series:
        // Null prices mean the series is not read yet. The first series field reads both lists,
        // and the second takes from the same reading.
        if (!prices) read_series(source, prices, quantities);
        store(i++, field.position == 0 ? prices : quantities);
        break;
      default:
        store(i++, source.read(static_cast<std::size_t>(field.position), field.conversion));
    }
  }
}

// A new record of `stamp`'s class: every field read first, then set at once.
py::object stamped(const RecordStamp& stamp, const QuoteLayout& layout, const FieldSource& source,
                   const QuoteContract* contract) {
  // Holds the references until the record is made: if a read throws, the values read so far are
  // released and no record exists.
  py::object values[kMostQuoteFields];
  read_fields(layout, source, contract, [&](std::size_t i, const py::object& value) { values[i] = value; });
  return stamp.make(values);
}

// Fields are short: a plain loop beats a call to memcmp.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

py::object record_class(const char* module, const char* name, py::handle records) {
  py::object source = records ? py::reinterpret_borrow<py::object>(records)
                              : py::object(py::module_::import(module));
  return source.attr(name);
}

}  // namespace

const QuoteLayout& quote_layout(QuoteKind kind) { return layouts()[static_cast<std::size_t>(kind)]; }

std::vector<const QuoteLayout*> quote_layouts(const char* module) {
  std::vector<const QuoteLayout*> found;
  for (const QuoteLayout& layout : layouts()) {
    if (std::string_view(layout.module) == module) found.push_back(&layout);
  }
  return found;
}

QuoteContract QuoteContract::of(py::handle contract) {
  // The names are interned on the first call and kept for the process. Their order is that of
  // QuoteContract::values: contract_fields refers to them by the same positions, so the two lists
  // must change together.
  static PyObject* const* keys = [] {
    static PyObject* names[7];
    const char* texts[] = {"exchage", "symbol", "ym", "cp", "strike", "display_denominator",
                           "display_multiply"};
    for (int i = 0; i < 7; ++i) names[i] = interned_name(texts[i]);
    return names;
  }();
  QuoteContract values;
  values.record = py::reinterpret_borrow<py::object>(contract);
  for (int i = 0; i < 7; ++i) {
    py::object value = owned(PyObject_GetAttr(contract.ptr(), keys[i]));
    // The first five are passed on as the contract holds them, of whatever type; the two display
    // factors go through the common parser.
    values.values[i] = i < 5 ? value : common_parse(false, value);
  }
  return values;
}

ContractMaker::ContractMaker(py::handle records)
    : type_(record_class(kForeign, "FContract", records)) {
  // The stamp is given exactly seven values, so the class must have as many fields.
  if (type_.size() != 7) throw py::type_error("not the record class FContract");
  stamp_ = RecordStamp(type_);
}

namespace {

// Whether `names` (a client module's globals) hold the unchanged class of
// `type` under its name. The name is looked up again only when the module's
// namespace has changed since it was last found there (`seen`: its version then).
bool names_native_class(const ModuleGlobals& names, const RecordType& type, const char* name, std::uint64_t& seen) {
  // A version of 0 never counts as known, so the name is looked up on every such call. On a
  // mismatch `seen` keeps its old value and the next call looks again.
  const std::uint64_t version = names.version();
  if (version == 0 || version != seen) {
    if (names.find(velmora::support::name(name)) != type.type().ptr()) return false;
    seen = version;
  }
  // Asked even when the name was not looked up again, because a class can be altered while the
  // module's names stay the same.
  return type.unchanged(type.type());
}

// The first `count` fields as texts, in a list.
py::list field_texts(std::span<const std::string_view> fields, std::size_t count, FieldText text) {
  const ViewSource source(fields, text);
  py::list texts(count);
  for (std::size_t i = 0; i < count; ++i) {
    // PyList_SET_ITEM takes over the reference, hence release(). If a read throws, the list is
    // freed with its remaining slots null, which a list allows.
    PyList_SET_ITEM(texts.ptr(), static_cast<Py_ssize_t>(i), source.read(i, Conversion::text).release().ptr());
  }
  return texts;
}

// FContract(*the first seven fields as texts), by the client's name.
py::object contract_record(const ModuleGlobals& names, std::span<const std::string_view> fields) {
  if (fields.size() < 7) list_index_out_of_range();
  const py::tuple texts(field_texts(fields, 7, FieldText::utf8));
  PyObject* made = PyObject_Call(names("FContract").ptr(), texts.ptr(), nullptr);
  return owned(made);
}

}  // namespace

void ContractMaker::named_in(py::module_ module) {
  names_.bind(module);
  named_ = true;
}

bool ContractMaker::native_class() const {
  return !named_ || names_native_class(names_, type_, "FContract", names_version_);
}

// Values are read back from the finished record, so what the client's class made of the texts is
// what the ticks copy. `fields` stays a view: its bytes must live as long as the contract may be
// used.
QuoteContract ContractMaker::plain(std::span<const std::string_view> fields) const {
  QuoteContract contract = QuoteContract::of(contract_record(names_, fields));
  contract.fields = fields;
  return contract;
}

QuoteContract ContractMaker::operator()(std::span<const std::string_view> fields) const {
  if (fields.size() < 7) list_index_out_of_range();
  QuoteContract contract;
  std::array<py::object, 7> texts;
  for (std::size_t i = 0; i < 7; ++i) texts[i] = decode_utf8(fields[i]);
  contract.record = stamp_.make(texts.data());
  // Declared exchage, symbol, ym, strike, cp; the tick records copy cp first.
  const bool native = common_parsers_native();
  // The record keeps the factors as texts; the tick records get them converted. The native road
  // parses the bytes directly, the other calls the parser on the text made above.
  auto factor = [&](std::size_t i) {
    return native ? owned(PyFloat_FromDouble(parse_float(fields[i]))) : call_common_parser(false, texts[i]);
  };
  // Field 3 is strike and field 4 is cp, so texts[4] goes to values[3] and texts[3] to values[4].
  contract.values = {texts[0], texts[1], texts[2], texts[4], texts[3], factor(5), factor(6)};
  return contract;
}

QuoteMaker::QuoteMaker(QuoteKind kind, py::handle records)
    : QuoteMaker(kind, records, quote_layout(kind).text) {}

QuoteMaker::QuoteMaker(QuoteKind kind, py::handle records, FieldText text)
    : layout_(&quote_layout(kind)),
      type_(record_class(layout_->module, layout_->name, records)),
      text_(text) {
  require_fields(type_, layout_->fields, layout_->name);
  stamp_ = RecordStamp(type_);
}

void QuoteMaker::named_in(py::module_ module) {
  names_.bind(module);
  named_ = true;
}

bool QuoteMaker::native_class() const {
  return !named_ || names_native_class(names_, type_, layout_->name, names_version_);
}

py::object QuoteMaker::made_by_class(std::span<const std::string_view> fields, const QuoteContract* contract) const {
  // All fields of the item go in as texts, also those the layout does not read, since the class
  // does its own reading.
  const py::list texts = field_texts(fields, fields.size(), text_);
  const py::object cls = names_(layout_->name);
  if (!contract) return cls(texts);
  // The record is made at the first need and kept in the contract, so later ticks of the same
  // contract get the same object.
  if (!contract->record) {
    if (contract->fields.empty()) throw std::logic_error("a foreign tick record made by its class needs its contract");
    contract->record = contract_record(names_, contract->fields);
  }
  return cls(contract->record, texts);
}

void QuoteMaker::reuse_texts() {
  // One more than the highest text position, since entries are indexed by position: texts at 0, 1
  // and 7 give 8 entries, of which three are used. A layout without texts gives none, which leaves
  // the plain road in use.
  std::size_t positions = 0;
  for (const QuoteField& field : layout_->fields) {
    // Such values do not come from one position of the item, which is all the reusing loop knows
    // how to read.
    if (field.conversion == Conversion::contract || field.conversion == Conversion::series) {
      throw std::logic_error("texts are reused only in records read from their item alone");
    }
    if (field.conversion == Conversion::text) {
      positions = std::max(positions, static_cast<std::size_t>(field.position) + 1);
    }
  }
  last_texts_.assign(positions, LastText{});
}

py::object QuoteMaker::operator()(std::span<const std::string_view> fields) const {
  if (!native_class()) return made_by_class(fields, nullptr);
  const ViewSource source(fields, text_);
  if (last_texts_.empty()) return stamped(stamp_, *layout_, source, nullptr);
  // As stamped() reads them, in declaration order, with a text that repeats
  // the bytes last read at its position given as the text made then.
  py::object values[kMostQuoteFields];
  const std::size_t count = layout_->fields.size();
  for (std::size_t i = 0; i < count; ++i) {
    const QuoteField& field = layout_->fields[i];
    const auto position = static_cast<std::size_t>(field.position);
    // A text beyond the item's end goes to source.read as on the plain road, before
    // fields[position] could be read out of bounds.
    if (field.conversion != Conversion::text || position >= fields.size()) {
      values[i] = source.read(position, field.conversion);
      continue;
    }
    LastText& last = last_texts_[position];
    // The null test matters: a fresh entry has no bytes and would otherwise match an empty field
    // and yield a null value.
    if (last.text && same_bytes(last.bytes, fields[position])) {
      values[i] = last.text;
      continue;
    }
    // Made before the entry changes: making it may run other Python code.
    values[i] = source.read(position, field.conversion);
    // The bytes are copied, because the view belongs to an item that may be gone by the next call.
    last.bytes.assign(fields[position]);
    last.text = values[i];
  }
  return stamp_.make(values);
}

py::object QuoteMaker::operator()(const QuoteContract& contract,
                                  std::span<const std::string_view> fields) const {
  if (!native_class()) return made_by_class(fields, &contract);
  return stamped(stamp_, *layout_, ViewSource(fields, text_), &contract);
}

// An error leaves the record partly filled: if field 5 fails, fields 0 to 4 are already set.
// Indexing layout.fields by `i` is right because read_fields counts in declaration order.
void fill_quote_from_list(PyObject* record, const QuoteLayout& layout, PyObject* data,
                          const QuoteContract* contract) {
  // The constructor sets each field right after reading it, as assignments would.
  read_fields(layout, ListSource(data), contract, [&](std::size_t i, const py::object& value) {
    store_field(record, layout.fields[i].key, value.ptr());
  });
}

}  // namespace velmora::support
