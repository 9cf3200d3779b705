/*
 * Builds the Python classes for catalogue rows and registries out of short field lists. The four
 * product and contract functions share one path: begin creates the builder in the requested style,
 * fields adds runs of equally typed names, and row_init and finish complete the class.
 * declare_registry goes its own way, as it has no row to read.
 */
#include "support/records/catalogs.hpp"

#include <initializer_list>

#include "support/python/errors.hpp"
#include "support/python/modules.hpp"
#include "support/records/records.hpp"

namespace velmora::support {

namespace {

// The plain style is chosen before any field is added; the data-class style needs no call, being
// what the builder starts with.
RecordBuilder begin(py::handle scope, const char* name, RecordStyle style, const char* doc) {
  RecordBuilder record(scope, name);
  if (style == RecordStyle::plain) record.plain();
  record.doc(doc);
  return record;
}

// Fields of one declared type, in order.
void fields(RecordBuilder& record, const char* type, std::initializer_list<const char*> names) {
  // The builtin is looked up once and shared by all the names. A record with mixed types calls
  // this once per run, so the calls' order is the declaration order.
  const py::object annotation = builtin(type);
  for (const char* name : names) record.field(name, annotation);
}

}  // namespace

void open_catalog_module(py::module_ module, const char* doc, RecordStyle style) {
  module.doc() = doc;
  install_error_translation(module);
  // Plain-style modules don't receive the name `dataclass`.
  if (style == RecordStyle::dataclass) import_names(module, "dataclasses", {"dataclass"});
}

// Values are stored as the JSON parser delivered them: the declared types
// document the web API, they are not enforced (an integral contract size
// stays an int).

py::object declare_domestic_product(py::handle scope, const char* name, RecordStyle style) {
  RecordBuilder record = begin(scope, name, style, "內期商品");
  fields(record, "str", {"kind_id", "name", "stock_id", "subtype"});
  fields(record, "float", {"contract_size"});
  fields(record, "int", {"strike_price_decimal_locator"});
  return record.row_init().finish();
}

py::object declare_domestic_contract(py::handle scope, const char* name, RecordStyle style) {
  RecordBuilder record = begin(scope, name, style, "內期商品合約檔");
  // "stikeprice" is the web API's own key.
  fields(record, "str", {"prod_id", "month", "cp"});
  // The second "str" run below can't be merged with the first, or divdate would move ahead of the
  // prices.
  fields(record, "float", {"stikeprice", "maxprice", "minprice", "premium"});
  fields(record, "str", {"divdate"});
  return record.row_init().finish();
}

py::object declare_foreign_product(py::handle scope, const char* name, RecordStyle style) {
  RecordBuilder record = begin(scope, name, style, "外期商品");
  fields(record, "str", {"exchange", "symbol", "type", "name", "shortname", "country", "currency"});
  return record.row_init().finish();
}

py::object declare_foreign_contract(py::handle scope, const char* name, RecordStyle style) {
  RecordBuilder record = begin(scope, name, style, "外期商品合約檔");
  // strikeprice is declared str here, whereas the domestic contract declares its stikeprice as
  // float.
  fields(record, "str", {"exchange", "symbol", "type", "monthyear", "strikeprice", "cp",
                         "lasttradedate", "firsttradedate", "deliverydate"});
  return record.row_init().finish();
}

py::object declare_registry(py::handle scope, const char* name, RecordStyle style) {
  RecordBuilder registry(scope, name);
  if (style == RecordStyle::plain) registry.plain();
  // Every call creates a new dict, so two registries declared here don't share entries.
  return registry.attribute(name, py::dict()).finish();
}

}  // namespace velmora::support
