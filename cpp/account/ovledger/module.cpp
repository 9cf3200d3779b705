// Ovledger: the foreign account client. Margin, positions and open positions
// of the user's foreign futures accounts over the account web service.
#include "account/ovledger/ovledger.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
namespace client = velmora::support::client;
namespace ledger = velmora::support::ledger;
using namespace velmora::ovledger;

namespace {

const ledger::Twin kForeign{
    "ovledger.txt",         "auth_ovledger", "ovledger_limit_counts", "ovledger_default_serverip",
    "ovledger_server_list", true,            "不允許連線",
};

}  // namespace

PYBIND11_MODULE(ovledger, m) {
  vs::install_error_translation(m);
  m.doc() = "外期帳務\n提供保證金.未平倉.即時部位查詢";
  vs::star_import(m, "velmora.core.weblink");
  vs::import_names(m, "velmora.core.limiter", {"Limiter"});
  vs::import_names(m, "velmora.core.error", {"Error"});
  vs::import_names(m, "velmora.core.logger", {"BackgroundLogger"});
  vs::import_names(m, "velmora.core.common", {"Common", "Response"});
  vs::star_import(m, "velmora.account.ovrecs");

  py::object cls = client::declare(m, "Ovledger", {"on_error", "on_connected", "on_disconnected"},
                                   "Client of the account web service for the user's foreign accounts.");
  client::method(cls, "__init__", &ledger::init);
  client::method(cls, "start", [](py::handle self) { ledger::start(self, kForeign); });
  client::method(cls, "get_current_server", &ledger::get_current_server, "目前連結主機");
  client::method(cls, "get_server_list", [](py::handle self) { return ledger::get_server_list(self, kForeign); },
                 "透過可連結主機");
  client::method(
      cls, "set_sever_by_name",
      [](py::handle self, py::handle servername) { return ledger::set_sever_by_name(self, kForeign, servername); },
      py::arg("servername"), "透過主機名稱切換連結主機");
  client::method(cls, "close", &ledger::close, "關閉物件");

  client::method(cls, "get_margin", &get_margin, py::arg("actno"), "查詢保證金");
  client::method(cls, "get_position", &get_position, py::arg("actno"), py::arg("groupid") = "",
                 py::arg("trader") = "", "查詢即時部位");
  client::method(cls, "get_unliquidation", &get_unliquidation, py::arg("actno"), "查詢未平倉彙總");
}
