// Hmledger: the domestic account client. Margin, positions and open
// positions of the user's domestic futures accounts, and the combination,
// split and netting requests, over the account web service.
#include "account/hmledger/hmledger.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
namespace client = velmora::support::client;
namespace ledger = velmora::support::ledger;
using namespace velmora::hmledger;

namespace {

// The values are matched to the members of ledger::Twin by position, so their order must follow
// its declaration. Most of them are plain texts, and two swapped ones would still compile. The
// foreign client fills the same type with its own texts and the opposite flag.
const ledger::Twin kDomestic{
    "hmledger.txt",          "auth_hmledger", "hmledger_limit_counts", "hmledger_default_serverip",
    "hmledger_server_list",  false,           "查無主機",
};

}  // namespace

PYBIND11_MODULE(hmledger, m) {
  vs::install_error_translation(m);
  m.doc() = "內期帳務\n提供保證金.未平倉.即時部位查詢";
  // The class has to exist before the calls below can attach methods to it. The records module is
  // named by text only, so a rename of hmrecs must be repeated here, as the compiler does not
  // check it.
  py::object cls = ledger::declare_client(m, kDomestic, "velmora.account.hmrecs", "Hmledger",
                                          "Client of the account web service for the user's domestic accounts.");

  client::method(cls, "get_margin", &get_margin, py::arg("actno"), py::arg("currency"), "查詢保證金");
  client::method(cls, "get_position", &get_position, py::arg("actno"), py::arg("groupid") = "",
                 py::arg("trader") = "", "查詢即時部位");
  // Omitted arguments are sent as these defaults: a call with only an account puts "" for
  // currency, "3" for action and "" for sort into the body.
  client::method(cls, "get_unliquidation", &get_unliquidation, py::arg("actno"), py::arg("currency") = "",
                 py::arg("action") = "3", py::arg("sort") = "", "查詢未平倉彙總");
  // All fourteen arguments are required. Each C++ parameter is a py::handle, so the names here
  // must stay in the order of get_combine's signature: a swapped pair would compile and send one
  // field's value as another's.
  client::method(cls, "get_combine", &get_combine, py::arg("type"), py::arg("actno"), py::arg("comno1"),
                 py::arg("comym1"), py::arg("strikeprice1"), py::arg("callput1"), py::arg("bs1"), py::arg("qty1"),
                 py::arg("comno2"), py::arg("comym2"), py::arg("strikeprice2"), py::arg("callput2"),
                 py::arg("bs2"), py::arg("qty2"), "申請組拆功能");
  client::method(cls, "get_net", &get_net, py::arg("actno"), "申請買賣並存沖銷");
}
