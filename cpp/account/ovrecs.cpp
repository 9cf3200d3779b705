// Records of the foreign account queries: the margin report, the positions
// and the open positions of a foreign futures account, each with the
// response record of its query. A row record reads the reply row's keys
// "TAG0", "TAG1", ... in field order (support/records/account_records.hpp).
#include "support/records/account_records.hpp"

namespace vs = velmora::support;
using vs::AccountRecord;

PYBIND11_MODULE(ovrecs, m) {
  vs::declare_account_module(m, "foreign",
                             {{AccountRecord::FMargin, "One margin line of a foreign account."},
                              {AccountRecord::FPosition, "One position of a foreign account."},
                              {AccountRecord::FUnliquidation, "One open-position line of a foreign account."}});
}
