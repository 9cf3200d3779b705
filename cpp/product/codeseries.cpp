// Plain-class twin of the foreign contract record, for scripts.
#include "support/records/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(codeseries, m) {
  vs::open_catalog_module(m, "Foreign contract records (plain-class twin of ovseries).", vs::RecordStyle::plain);
  vs::declare_foreign_contract(m, "CODESERIES", vs::RecordStyle::plain);
}
