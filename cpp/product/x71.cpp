// Plain-class twin of the domestic contract record, for scripts.
#include "support/records/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(x71, m) {
  vs::open_catalog_module(m, "Domestic contract records (plain-class twin of hmseries).", vs::RecordStyle::plain);
  vs::declare_domestic_contract(m, "X71", vs::RecordStyle::plain);
}
