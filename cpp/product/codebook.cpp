// Plain-class twin of the foreign product record and its registry, for
// scripts; nothing in the package fills the registry.
#include "support/catalogs.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(codebook, m) {
  vs::declare_foreign_product(m, "CODEBOOK", vs::RecordStyle::plain);
  vs::declare_registry(m, "CODEBOOKS", vs::RecordStyle::plain);
}
