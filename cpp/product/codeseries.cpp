// Plain-class twin of the foreign contract record, for scripts.
#include "support/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(codeseries, m) {
  vs::declare_foreign_contract(m, "CODESERIES", vs::RecordStyle::plain);
}
