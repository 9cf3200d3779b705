// One domestic contract (month, and for options strike and call or put) as
// the web API's contract lists give it.
#include "support/records/catalogs.hpp"
#include "support/python/modules.hpp"
#include "support/python/errors.hpp"

namespace vs = velmora::support;

PYBIND11_MODULE(hmseries, m) {
  m.doc() = "Domestic contract records.";
  velmora::support::install_error_translation(m);
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::declare_domestic_contract(m, "Hmseries", vs::RecordStyle::dataclass);
}
