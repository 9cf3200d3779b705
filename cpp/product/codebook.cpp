// Plain-class twin of the foreign product record and its registry, for
// scripts; nothing in the package fills the registry.
#include "support/records/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(codebook, m) {
  vs::open_catalog_module(m,
                          "Foreign product records (plain-class twin of ovcatalog) and their process-wide "
                          "registry.",
                          vs::RecordStyle::plain);
  vs::declare_foreign_product(m, "CODEBOOK", vs::RecordStyle::plain);
  vs::declare_registry(m, "CODEBOOKS", vs::RecordStyle::plain);
}
