// Plain-class twin of the domestic product record and its registry, for
// scripts; nothing in the package fills the registry.
#include "support/records/catalogs.hpp"
#include "support/python/errors.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(x72, m) {
  m.doc() =
      "Domestic product records (plain-class twin of hmcatalog) and their process-wide "
      "registry.";
  velmora::support::install_error_translation(m);
  vs::declare_domestic_product(m, "X72", vs::RecordStyle::plain);
  vs::declare_registry(m, "X72S", vs::RecordStyle::plain);
}
