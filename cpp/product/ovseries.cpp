// One contract of a foreign product (month, and for options strike and call
// or put) as the web API's contract list gives it.
#include "support/records/catalogs.hpp"
#include "support/python/modules.hpp"
#include "support/python/errors.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(ovseries, m) {
  m.doc() = "Foreign contract records.";
  velmora::support::install_error_translation(m);
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::declare_foreign_contract(m, "Ovseries", vs::RecordStyle::dataclass);
}
