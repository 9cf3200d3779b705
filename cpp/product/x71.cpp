// Plain-class twin of the domestic contract record, for scripts.
#include "support/records/catalogs.hpp"
#include "support/python/errors.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(x71, m) {
  m.doc() = "Domestic contract records (plain-class twin of hmseries).";
  velmora::support::install_error_translation(m);
  vs::declare_domestic_contract(m, "X71", vs::RecordStyle::plain);
}
