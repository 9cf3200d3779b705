// Records of the domestic account queries: the margin report, the positions
// and the open positions of a domestic futures account, each with the
// response record of its query. A row record reads the reply row's keys
// "TAG0", "TAG1", ... in field order (support/records/account_records.hpp).
#include "support/records/account_records.hpp"

namespace vs = velmora::support;
using vs::AccountRecord;

PYBIND11_MODULE(hmrecs, m) {
  vs::declare_account_module(
      m, "domestic",
      {{AccountRecord::DMargin, "Margin report of a domestic account (one reply row)."},
       {AccountRecord::DPosition, "One real-time position of a domestic account."},
       {AccountRecord::DUnliquidation, "One open-position summary line of a domestic account."}});
}
