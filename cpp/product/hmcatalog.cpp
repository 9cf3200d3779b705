// Domestic futures and options products as the web API lists them: the
// product record, the product information record and the process-wide
// product registry that the facade fills at login.
#include "support/records/catalogs.hpp"
#include "support/python/modules.hpp"
#include "support/records/records.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

PYBIND11_MODULE(hmcatalog, m) {
  vs::open_catalog_module(m,
                          "Domestic product records, domestic product information records and the process-wide product "
                          "registry.",
                          vs::RecordStyle::dataclass);
  vs::import_names(m, "typing", {"Optional"});

  vs::declare_domestic_product(m, "Hmcatalog", vs::RecordStyle::dataclass);

  // One row of the product information reply ("/Q01"); every value is kept
  // as the JSON parser delivered it.
  vs::RecordBuilder info(m, "HmcatalogInfo");
  info.doc("內期商品資訊");
  const py::object str = vs::builtin("str");
  for (const char* name : {"product_type", "product_code", "contract_type", "contract_size",
                           "order_decimal_places", "name", "stock_code", "initial_margin",
                           "currency", "maintenance_margin"}) {
    info.field(name, str);
  }
  // Absent for products that have no tick setting: None then.
  info.field("tickvalue", m.attr("Optional")[vs::builtin("float")]);
  info.row_init({"tickvalue"}).finish();

  // Keyed by kind_id; the facade puts a new dict here at every login.
  vs::declare_registry(m, "Hmcatalogs", vs::RecordStyle::dataclass);
}
