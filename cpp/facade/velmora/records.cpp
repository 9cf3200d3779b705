// Result records of the facade: every field required, given by keyword.
#include "facade/velmora/facade.hpp"
#include "support/records.hpp"

namespace vs = velmora::support;

namespace velmora::facade {

void declare_records(py::module_ m) {
  vs::RecordBuilder(m, "LoginResponse")
      .doc("登入回覆物件")
      .field("ok", vs::builtin("bool"))
      .field("error", vs::builtin("str"))
      .finish();
  for (const char* name : {"HmseriesResponse", "OvseriesResponse", "HmcatalogInfoResponse"}) {
    vs::RecordBuilder(m, name)
        .field("ok", vs::builtin("bool"))
        .field("error", vs::builtin("str"))
        .field("data", vs::builtin("list"))
        .finish();
  }
}

}  // namespace velmora::facade
