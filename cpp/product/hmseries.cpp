// One domestic contract (month, and for options strike and call or put) as
// the web API's contract lists give it.
#include "support/records/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(hmseries, m) {
  vs::open_catalog_module(m, "Domestic contract records.", vs::RecordStyle::dataclass);
  vs::declare_domestic_contract(m, "Hmseries", vs::RecordStyle::dataclass);
}
