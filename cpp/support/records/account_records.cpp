/*
 * Declares the Python classes for account query replies from static field tables, and gives each
 * row class a constructor that turns a reply dict into typed attributes. A table's order does two
 * jobs: it sets the order of the declared fields and the number in each dict key.
 * declare_account_module prepares the module and calls declare_account_records per entry, which
 * finds the layout, declares the fields, installs the constructor and last declares the response
 * class, since that refers to the finished row class. When Python builds a row, the constructor
 * walks its prepared keys and passes the non-text fields through number_of.
 */
#include "support/records/account_records.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "support/python/checks.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"
#include "support/wire/numbers.hpp"
#include "support/records/records.hpp"

namespace velmora::support {

namespace {

// Drives both the declared annotation and the conversion: a text field is stored as it came, while
// whole and decimal fields go through number_of and end as int and float.
enum AccountValue { text, whole, decimal };

struct AccountField {
  const char* name;
  AccountValue value;
};

// An entry's index is its key number, so inserting, removing or moving one shifts the key of every
// entry behind it: exrate is entry 7 and reads "TAG7".
const AccountField kDMargin[] = {
    {"total_count", whole}, {"current_count", whole}, {"network_id", text}, {"company", text},
    {"actno", text}, {"account_date", text}, {"currency", text}, {"exrate", decimal},
    {"lctdab", decimal}, {"ltdab", decimal}, {"dwamt", decimal}, {"osprtlos", decimal},
    {"prtlos", decimal}, {"optosprtlos", decimal}, {"optprtlos", decimal}, {"tpremium", decimal},
    {"orignfee", decimal}, {"ctaxamt", decimal}, {"ordpremium", decimal}, {"ctdab", decimal},
    {"ordiamt", decimal}, {"iamt", decimal}, {"mamt", decimal}, {"ordcexcess", decimal},
    {"bpremium", decimal}, {"spremium", decimal}, {"optequity", decimal}, {"inirate", decimal},
    {"matrate", decimal}, {"liquidation_ratio", decimal}, {"twdoptequity", decimal},
    {"twdinirate", text}, {"twdordexcess", decimal}, {"securities_payment_amount", decimal},
    {"tmp1prices", decimal}, {"optrate", decimal}, {"update_date", text}, {"update_time", text},
    {"securities_valuation", text}, {"excerciseprice", decimal},
    {"transaction_total_quota", decimal}, {"excess_margin", decimal}, {"data_source_type", text},
    {"night_session_closing_ctdab", decimal}, {"night_session_optrate", decimal},
    {"night_session_optequity", decimal}, {"night_session_iamt", decimal},
    {"night_session_mamt", decimal},
};

// strike_price is decimal here, so a blank one reads as zero; call_put beside it is text and stays
// blank.
const AccountField kDPosition[] = {
    {"total_count", whole}, {"current_count", whole}, {"network_id", text}, {"company", text},
    {"actno", text}, {"currency", text}, {"product", text}, {"month", text}, {"call_put", text},
    {"strike_price", decimal}, {"ot_qty_b", whole}, {"ot_qty_s", whole}, {"noworder_qty_b", whole},
    {"noworder_qty_s", whole}, {"nowmatch_qty_b", whole}, {"nowmatch_qty_s", whole},
    {"today_close_position", whole}, {"current_buy_open_position", whole},
    {"current_sell_open_position", whole}, {"combined_buy_balance", decimal},
    {"combined_sell_balance", decimal}, {"open_buy_position_average_cost", decimal},
    {"open_sell_position_average_cost", decimal}, {"buyer_IAMT", decimal}, {"seller_IAMT", decimal},
    {"buyer_MAMT", decimal}, {"seller_MAMT", decimal}, {"product_base_number", whole},
    {"reference_realPrice", decimal}, {"close_position_pnl", decimal}, {"product_name", text},
    {"buy_spread_points", decimal}, {"sell_spread_points", decimal}, {"floating_pnl", decimal},
    {"data_source_type", text}, {"productkind", text}, {"productid", text},
};

// The strike prices of both legs are text, unlike strike_price in kDPosition, so they are stored
// unconverted and a blank one stays distinct from zero.
const AccountField kDUnliquidation[] = {
    {"total_count", whole}, {"current_count", whole}, {"network_id", text}, {"company", text},
    {"actno", text}, {"productid", text}, {"bs", text}, {"totalotqty", whole},
    {"avgmatchprice", decimal}, {"realprice", decimal}, {"reftotalpl", decimal},
    {"ctaxamt", decimal}, {"commission_fee", decimal}, {"net_profit_loss", decimal},
    {"leg1_product_category", text}, {"leg1_product_date", text}, {"leg1_strike_price", text},
    {"leg1_call_put", text}, {"leg1_buy_sell", text}, {"leg1_average_price", decimal},
    {"leg2_product_category", text}, {"leg2_product_date", text}, {"leg2_strike_price", text},
    {"leg2_call_put", text}, {"leg2_buy_sell", text}, {"leg2_average_price", decimal},
    {"product_name", text}, {"leg1_productid", text}, {"leg2_productid", text}, {"multiname", text},
    {"data_source_type", text},
};

const AccountField kFMargin[] = {
    {"total_count", whole}, {"current_count", whole}, {"web_code", text}, {"web_serial", text},
    {"currency", text}, {"previous_day_balance", decimal}, {"commission", decimal},
    {"exchange_rate", decimal}, {"futures_tax", decimal}, {"deposit_withdrawal_amount", decimal},
    {"close_pnl", decimal}, {"unrealized_pnl", decimal}, {"buy_option_market_value", decimal},
    {"sell_option_market_value", decimal}, {"order_withholding_premium", decimal},
    {"today_premium_income_expense", decimal}, {"net_value", decimal}, {"original_margin", decimal},
    {"maintenance_margin", decimal}, {"available_balance", decimal},
    {"order_available_margin", decimal}, {"today_order_margin", decimal},
    {"performance_pnl", decimal}, {"variable_premium", decimal}, {"marking_time", text},
    {"additional_payment", decimal}, {"yesterday_unrealized_pnl", decimal},
    {"today_intraday_unrealized_pnl", decimal}, {"sell_vertical_spread_market_value", decimal},
    {"strike_payment", decimal}, {"today_balance", decimal},
    {"account_total_market_value", decimal}, {"full_original_margin", decimal},
    {"total_market_value_risk", decimal}, {"risk_coefficient", decimal},
    {"maintenance_rate", decimal}, {"company_type", text}, {"account", text}, {"group", text},
    {"trader", text},
};

const AccountField kFPosition[] = {
    {"total_count", whole}, {"current_count", whole}, {"web_code", text}, {"web_serial", text},
    {"company_type", text}, {"client_account", text}, {"exchange", text}, {"trade_type", text},
    {"product_code", text}, {"product_year_month", text}, {"strike_price", decimal},
    {"buy_sell_option", text}, {"net_buy", whole}, {"net_sell", whole}, {"buyer_position", whole},
    {"seller_position", whole}, {"buyer_transaction", whole}, {"seller_transaction", whole},
    {"buyer_order", whole}, {"seller_order", whole}, {"delivery_date", text}, {"currency", text},
    {"average_deal_price", decimal}, {"instant_price", decimal}, {"unrealized_pnl", decimal},
    {"close_volume", whole}, {"close_pnl", decimal}, {"group", text}, {"trader", text},
    {"abbreviation", text}, {"price_base", text},
};

// After the two counts comes company_type at "TAG2", where the other two foreign tables have
// web_code; positions can't be carried over from one table to another.
const AccountField kFUnliquidation[] = {
    {"total_count", whole}, {"current_count", whole}, {"company_type", text},
    {"client_account", text}, {"exchange", text}, {"buy_sell_type_1", text}, {"trade_type_1", text},
    {"product_code_1", text}, {"product_year_month_1", text}, {"strike_price_1", decimal},
    {"buy_sell_option_1", text}, {"open_interest_1", whole}, {"settlement_price_1", decimal},
    {"spot_price_1", decimal}, {"unrealized_pnl_1", decimal}, {"initial_margin_1", decimal},
    {"maintenance_margin_1", decimal}, {"currency_1", text}, {"deal_price_1", decimal},
    {"broker_code", text}, {"unrealized_pnl_ntd_1", decimal}, {"commission_1", decimal},
    {"business_tax_1", decimal}, {"net_open_interest_pnl_1", decimal},
    {"net_open_interest_pnl_ntd_1", decimal}, {"group", text}, {"trader", text},
    {"abbreviation", text}, {"backend_pricebase", text}, {"display_pricebase", text},
};
struct AccountLayout {
  const char* name;
  const AccountField* fields;
  // The entry count has to travel with the pointer, which carries no length of its own.
  std::size_t size;
  bool many;  // the query's data is a list of these records, not one
};

// N is deduced from the array itself, so a field added to a table is counted without a second
// edit.
template <std::size_t N>
constexpr AccountLayout layout(const char* name, const AccountField (&fields)[N], bool many) {
  return {name, fields, N, many};
}

// The enum value is used directly as the array index, with no range check, so the entries must
// stand in the order of AccountRecord: FMargin is 3 and must be the fourth. The array is static,
// so the returned reference stays valid after the declaring call ends.
const AccountLayout& layout_of(AccountRecord kind) {
  static const AccountLayout layouts[] = {
      layout("DMargin", kDMargin, false),       layout("DPosition", kDPosition, true),
      layout("DUnliquidation", kDUnliquidation, true), layout("FMargin", kFMargin, true),
      layout("FPosition", kFPosition, true),    layout("FUnliquidation", kFUnliquidation, true),
  };
  return layouts[static_cast<int>(kind)];
}

// Gives the builtin's name for the annotation; text is handled by the default branch. The names
// must agree with what number_of returns for the same value.
const char* annotation_of(AccountValue value) {
  switch (value) {
    case whole: return "int";
    case decimal: return "float";
    default: return "str";
  }
}

// One field as the row's constructor reads it.
struct RowKey {
  py::str key;  // "TAG<i>"
  py::str name;
  AccountValue value;
};

// Calls Python's own strip, so Unicode white space counts as blank too. The caller must have
// checked that the value is a str.
bool blank_text(py::handle value) {
  py::object stripped = value.attr("strip")();
  return PyUnicode_GET_LENGTH(stripped.ptr()) == 0;
}

// The number a field holds. A blank text or None is zero; a whole-number
// field refuses a fraction and what a 64-bit count cannot hold.
py::object number_of(const char* record, const RowKey& field, py::handle value) {
  const bool whole_number = field.value == whole;
  // Names the field for an error message, as in "DMargin.exrate (TAG7)". Being a lambda, it builds
  // the string just when a value is refused.
  auto where = [&] {
    return std::string(record) + "." + field.name.cast<std::string>() + " (" +
           field.key.cast<std::string>() + ")";
  };
  auto refuse = [&](const char* what) {
    throw py::value_error(where() + " is not " + what + ": " + py::repr(value).cast<std::string>());
  };
  // None has to be handled before the type tests below, which would end in the TypeError branch.
  if (value.is_none()) return whole_number ? parse_number_object(value) : parse_float_object(value);
  double number = 0.0;
  if (PyUnicode_Check(value.ptr())) {
    if (blank_text(value)) return whole_number ? parse_number_object(value) : parse_float_object(value);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    // The conversion fails for a str with lone surrogates, which has no UTF-8 form; Python's
    // pending error is passed on. On success the buffer belongs to the str, so nothing is freed
    // here.
    if (!utf8) throw py::error_already_set();
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    // The check comes before the conversion so that malformed text ends in an error naming the
    // field instead of reaching parse_float.
    if (!reads_as_number(text)) refuse("a number");
    number = parse_float(text);
  } else if (PyFloat_Check(value.ptr())) {
    number = PyFloat_AS_DOUBLE(value.ptr());
  } else if (PyLong_Check(value.ptr())) {
    // An int for a whole-number field is returned as the same object. Going through the double
    // would lose digits above 2^53.
    if (whole_number) return py::reinterpret_borrow<py::object>(value);
    number = PyLong_AsDouble(value.ptr());
    // -1.0 is also a legitimate result, so the error flag tells a real -1 from an int too large
    // for a double.
    if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  } else {
    throw py::type_error(where() + " must be a text or a number, not " +
                         py::type::handle_of(value).attr("__name__").cast<std::string>());
  }
  if (!whole_number) return py::float_(number);
  // The comparison is negated so that NaN, which compares false with everything, is refused as
  // well. The bound lies just under 2^63 (about 9.223e18), which keeps the cast below defined.
  // 12.0 passes; 12.5 fails because trunc gives 12.
  if (!(std::fabs(number) < 9.2e18) || std::trunc(number) != number) refuse("a whole number");
  // For a text the double served just as the check, and the value is read again from the text
  // itself; a float is cast directly.
  return PyUnicode_Check(value.ptr()) ? parse_number_object(value) : py::int_(static_cast<long long>(number));
}

// Prepares the key and name strings once per class, so building a row allocates neither. The
// lambda owns the keys, and `record` points to a string literal, so both outlive this call.
void install_row_init(py::object cls, const AccountLayout& layout) {
  std::vector<RowKey> keys;
  for (std::size_t i = 0; i < layout.size; ++i) {
    keys.push_back({py::str("TAG" + std::to_string(i)), py::str(layout.fields[i].name),
                    layout.fields[i].value});
  }
  const char* record = layout.name;
  auto init = [keys = std::move(keys), record](py::handle self, py::handle data) {
    require_exact(data, &PyDict_Type, "data");
    for (const RowKey& field : keys) {
      PyObject* found = PyDict_GetItemWithError(data.ptr(), field.key.ptr());
      if (!found) {
        // Null without a pending error means the key is absent, and the KeyError carries that key,
        // such as 'TAG7'. With an error pending, the lookup itself failed and that error is kept.
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, field.key.ptr());
        throw py::error_already_set();
      }
      // The dict lookup gives a borrowed reference. Conversion and attribute storing can run
      // Python code that changes the dict, so the value is held here.
      py::object value = py::reinterpret_borrow<py::object>(found);
      if (field.value != text) value = number_of(record, field, value);
      // Fields are stored one at a time, so a failure midway leaves the earlier ones set on the
      // object. Keys beyond the table are ignored.
      if (PyObject_SetAttr(self.ptr(), field.name.ptr(), value.ptr()) != 0) throw py::error_already_set();
    }
  };
  // is_method makes the function bind to the instance as a normal method would; without it, self
  // would not be passed.
  cls.attr("__init__") = py::cpp_function(init, py::name("init"), py::is_method(cls), py::arg("data"));
}

}  // namespace

void declare_account_records(py::module_ module, AccountRecord kind, const char* doc) {
  const AccountLayout& layout = layout_of(kind);
  RecordBuilder row(module, layout.name);
  row.doc(doc);
  for (std::size_t i = 0; i < layout.size; ++i) {
    row.field(layout.fields[i].name, builtin(annotation_of(layout.fields[i].value)));
  }
  // The captured reference leads to the static entry in layout_of, not to a local object.
  row.customize([&layout](py::object cls) { install_row_init(cls, layout); });
  py::object cls = row.finish();

  // Gives list[FMargin] for FMargin but the bare class for DMargin. The explicit py::object gives
  // both branches of the conditional one type.
  py::object data_type = layout.many ? py::object(builtin("list")[cls]) : cls;
  // Kept in named strings because declare_response takes plain pointers, which must stay valid
  // during the call.
  const std::string response = std::string(layout.name) + "Response";
  const std::string response_doc = std::string("Result of the query of ") + layout.name + " records.";
  declare_response(module, response.c_str(), response_doc.c_str(), data_type);
}

// Each entry adds two classes, the row and then its response: an entry for DMargin gives DMargin
// and DMarginResponse.
void declare_account_module(py::module_ module, const char* side, std::initializer_list<AccountRecordDoc> records) {
  install_error_translation(module);
  module.doc() = py::str(std::string("Records of the ") + side +
                         " account queries. Each row record is built from one reply row, a "
                         "dict whose keys \"TAG0\", \"TAG1\", ... hold the fields in declaration order; "
                         "number fields read a blank text as zero and refuse any other non-number.");
  import_names(module, "dataclasses", {"dataclass"});
  for (const AccountRecordDoc& record : records) declare_account_records(module, record.kind, record.doc);
}

}  // namespace velmora::support
