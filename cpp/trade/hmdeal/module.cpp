// velmora.trade.hmdeal: the names the client imports, the domestic side of
// the order service, the class Hmdeal and its methods.
#include "hmdeal.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"

namespace hmdeal {

namespace {

// Describes the domestic client as a table of names and builds its Python class from it. The key
// lists feed kDesk, which pairs each query with its response record, row record and web path. The
// module body then imports names that the other files look up through global(), and binds Hmdeal's
// methods against kDesk. Because global() resolves at use, a dropped import shows up only when a
// method that needs it runs.
constexpr const char* kReplyKeys[] = {
    "brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind",
    "productid", "bs", "ordertype", "price", "orderqty", "nomatchqty", "matchqty", "delqty",
    "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "note",
    "aeflag", "loginid", "mdate", "orderstatus", "statuscode", "seq", "rawstatus"};
constexpr const char* kMatchKeys[] = {
    "brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind",
    "productid", "bs", "matchprice", "matchqty", "matchseq", "matchpricefoot1", "matchpricefoot2",
    "note"};
// normalize_orderreply converts this same price and the four lot counts below from its own list,
// so a change to either list has to be carried over to the reload.
constexpr const char* kFloatFields[] = {"price"};
constexpr const char* kNumberFields[] = {"orderqty", "nomatchqty", "matchqty", "delqty"};

}  // namespace

// Settings, records and rules are named by plain strings, so the compiler cannot catch a
// misspelling. start() repeats several of them as its own literals, such as hmdeal.txt and
// hmdeal_limit_counts; a rename has to reach both places.
const desk::Desk kDesk{
    .rules = "Hmrules",
    .signing_text_takes_client = false,
    .log_file = "hmdeal.txt",
    .server_ip = "hmdeal_default_serverip",
    .server_port = "hmdeal_default_serverport",
    .auth = "auth_hmdeal",
    .limit_counts = "hmdeal_limit_counts",
    .server_list = "hmdeal_server_list",
    .report_function = "HMDEAL_RERLY",
    .fill_function = "HMDEAL_MATCH",
    .report_record = "Response300",
    .fill_record = "Response301",
    .order_response = "DOrderResponse",
    .replies = {"query_reply", "query_reply - ", "query_reply - Exception ", false, "DQueryReplyResponse",
                "DOrderReply", kReplyKeys, "/DOrderReply?investorNo=",
                {"&begin_order_time=", "&end_order_time="}},
    .matches = {"query_match", "query_match - Exception ", "query_match - Exception ", true,
                "DQueryMatchResponse", "DMatchReply", kMatchKeys, "/DMatchReply?investorNo=",
                {"&beginMatchTime=", "&endMatchTime="}},
    .float_fields = kFloatFields,
    .number_fields = kNumberFields,
};

}  // namespace hmdeal

PYBIND11_MODULE(hmdeal, m) {
  namespace vs = velmora::support;
  namespace client = velmora::support::client;
  using namespace hmdeal;
  vs::install_error_translation(m);
  m.doc() = "Domestic futures and options order client.";
  vs::star_import(m, "velmora.core.wirelink");
  vs::import_names(m, "velmora.core.weblink", {"Weblink"});
  vs::import_names(m, "velmora.core.logger", {"BackgroundLogger"});
  vs::star_import(m, "velmora.core.common");
  vs::import_names(m, "velmora.core.limiter", {"Limiter"});
  vs::import_names(m, "velmora.core.error", {"Error"});
  vs::import_names(m, "velmora.core.sign", {"Sign"});
  vs::star_import(m, "velmora.trade.hmrecs");
  vs::import_names(m, "velmora.trade.hmrules", {"Hmrules"});
  vs::import_module(m, "json");

  // These callback names have to match the attributes init() sets to None, down to the spelling
  // on_disonnected.
  py::object cls = client::declare(m, "Hmdeal", {"on_reply", "on_match", "on_error", "on_connected", "on_disonnected"},
                                   "Domestic futures and options order client.");
  desk::bind_methods(cls, kDesk, &order, kOrderDoc, &replace_order, kReplaceDoc);
}
