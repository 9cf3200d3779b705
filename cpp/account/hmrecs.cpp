// Records of the domestic account queries: the margin report, the positions
// and the open positions of a domestic futures account, each with the
// response record of its query. A row record reads the reply row's keys
// "TAG0", "TAG1", ... in field order (support/records/account_records.hpp).
#include "support/records/account_records.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
using vs::AccountRecord;

PYBIND11_MODULE(hmrecs, m) {
  vs::install_error_translation(m);
  m.doc() =
      "Records of the domestic account queries. Each row record is built from one reply row, a "
      "dict whose keys \"TAG0\", \"TAG1\", ... hold the fields in declaration order; number "
      "fields read a blank text as zero and refuse any other non-number.";
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::declare_account_records(m, AccountRecord::DMargin, "Margin report of a domestic account (one reply row).");
  vs::declare_account_records(m, AccountRecord::DPosition, "One real-time position of a domestic account.");
  vs::declare_account_records(m, AccountRecord::DUnliquidation,
                              "One open-position summary line of a domestic account.");
}
