// Plain-class twin of the domestic product record and its registry, for
// scripts; nothing in the package fills the registry.
#include "support/records/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(x72, m) {
  vs::open_catalog_module(m,
                          "Domestic product records (plain-class twin of hmcatalog) and their process-wide "
                          "registry.",
                          vs::RecordStyle::plain);
  vs::declare_domestic_product(m, "X72", vs::RecordStyle::plain);
  vs::declare_registry(m, "X72S", vs::RecordStyle::plain);
}
