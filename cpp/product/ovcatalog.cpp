// Products of foreign exchanges as the web API lists them, and the
// process-wide registry that the facade fills at login.
#include "support/records/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(ovcatalog, m) {
  vs::open_catalog_module(m, "Foreign product records and the process-wide product registry.",
                          vs::RecordStyle::dataclass);
  vs::declare_foreign_product(m, "Ovcatalog", vs::RecordStyle::dataclass);
  // Keyed by exchange + "|" + symbol; the facade puts a new dict here at every login.
  vs::declare_registry(m, "Ovcatalogs", vs::RecordStyle::dataclass);
}
