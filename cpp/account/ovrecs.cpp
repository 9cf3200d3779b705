// Records of the foreign account queries: the margin report, the positions
// and the open positions of a foreign futures account, each with the
// response record of its query. A row record reads the reply row's keys
// "TAG0", "TAG1", ... in field order (support/records/account_records.hpp).
#include "support/records/account_records.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
using vs::AccountRecord;

PYBIND11_MODULE(ovrecs, m) {
  vs::install_error_translation(m);
  m.doc() =
      "Records of the foreign account queries. Each row record is built from one reply row, a "
      "dict whose keys \"TAG0\", \"TAG1\", ... hold the fields in declaration order; number "
      "fields read a blank text as zero and refuse any other non-number.";
  vs::import_names(m, "dataclasses", {"dataclass"});
  vs::declare_account_records(m, AccountRecord::FMargin, "One margin line of a foreign account.");
  vs::declare_account_records(m, AccountRecord::FPosition, "One position of a foreign account.");
  vs::declare_account_records(m, AccountRecord::FUnliquidation,
                              "One open-position line of a foreign account.");
}
