// Plain-class twin of the foreign contract record, for scripts.
#include "support/records/catalogs.hpp"
#include "support/python/errors.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(codeseries, m) {
  m.doc() = "Foreign contract records (plain-class twin of ovseries).";
  velmora::support::install_error_translation(m);
  vs::declare_foreign_contract(m, "CODESERIES", vs::RecordStyle::plain);
}
