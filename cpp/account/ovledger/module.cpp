// Ovledger: the foreign account client. Margin, positions and open positions
// of the user's foreign futures accounts over the account web service.
#include "account/ovledger/ovledger.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
namespace client = velmora::support::client;
namespace ledger = velmora::support::ledger;
using namespace velmora::ovledger;

namespace {

// Filled by position like its domestic counterpart, so a member added to or moved in ledger::Twin
// must be followed in both modules.
const ledger::Twin kForeign{
    "ovledger.txt",         "auth_ovledger", "ovledger_limit_counts", "ovledger_default_serverip",
    "ovledger_server_list", true,            "不允許連線",
};

}  // namespace

PYBIND11_MODULE(ovledger, m) {
  vs::install_error_translation(m);
  m.doc() = "外期帳務\n提供保證金.未平倉.即時部位查詢";
  // Returns the class that the method calls below extend. The text "velmora.account.ovrecs" must
  // keep matching the name of the records module.
  py::object cls = ledger::declare_client(m, kForeign, "velmora.account.ovrecs", "Ovledger",
                                          "Client of the account web service for the user's foreign accounts.");

  // The account is the only argument: unlike the domestic margin query there is no currency to
  // pass, and the group is read from the account itself.
  client::method(cls, "get_margin", &get_margin, py::arg("actno"), "查詢保證金");
  client::method(cls, "get_position", &get_position, py::arg("actno"), py::arg("groupid") = "",
                 py::arg("trader") = "", "查詢即時部位");
  client::method(cls, "get_unliquidation", &get_unliquidation, py::arg("actno"), "查詢未平倉彙總");
}
