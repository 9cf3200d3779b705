// Products of foreign exchanges as the web API lists them, and the
// process-wide registry that the facade fills at login.
#include "support/records/catalogs.hpp"
#include "support/python/modules.hpp"
#include "support/python/errors.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(ovcatalog, m) {
  m.doc() = "Foreign product records and the process-wide product registry.";
  velmora::support::install_error_translation(m);
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::declare_foreign_product(m, "Ovcatalog", vs::RecordStyle::dataclass);
  // Keyed by exchange + "|" + symbol; the facade puts a new dict here at every login.
  vs::declare_registry(m, "Ovcatalogs", vs::RecordStyle::dataclass);
}
