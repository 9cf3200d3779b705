// Result records of the facade: every field required, given by keyword.
#include <utility>

#include "facade/velmora/facade.hpp"
#include "support/records/records.hpp"

namespace vs = velmora::support;

namespace velmora::facade {

void declare_records(py::module_ m) {
  vs::RecordBuilder(m, "LoginResponse")
      .doc("登入回覆物件")
      .field("ok", vs::builtin("bool"))
      .field("error", vs::builtin("str"))
      .finish();
  // `data` is a list of the named catalogue record (None on a failure).
  const std::pair<const char*, const char*> kListResponses[] = {
      {"HmseriesResponse", "Hmseries"},
      {"OvseriesResponse", "Ovseries"},
      {"HmcatalogInfoResponse", "HmcatalogInfo"},
  };
  for (const auto& [name, record] : kListResponses) {
    vs::RecordBuilder(m, name)
        .field("ok", vs::builtin("bool"))
        .field("error", vs::builtin("str"))
        .field("data", vs::builtin("list")[m.attr(record)])
        .finish();
  }
}

}  // namespace velmora::facade
