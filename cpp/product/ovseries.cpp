// One contract of a foreign product (month, and for options strike and call
// or put) as the web API's contract list gives it.
#include "support/records/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(ovseries, m) {
  vs::open_catalog_module(m, "Foreign contract records.", vs::RecordStyle::dataclass);
  vs::declare_foreign_contract(m, "Ovseries", vs::RecordStyle::dataclass);
}
