// velmora.trade.ovdeal: the names the client imports, the foreign side of
// the order service, the class Ovdeal and its methods.
#include "ovdeal.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/modules.hpp"
#include "support/orders/vocabulary.hpp"

namespace ovdeal {

namespace {

// Each name is also a field of FOrderReply in ovrecs.cpp, so a field renamed there has to be
// renamed here too.
constexpr const char* kReplyKeys[] = {
    "brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind", "exchange",
    "symbol", "maturitymonthyear", "putorcall", "strikeprice", "symbol2", "maturitymonthyear2",
    "putorcall2", "strikeprice2", "side1", "side2", "bs", "ordertype", "price", "stopprice", "orderqty",
    "nomatchqty", "matchqty", "delqty", "pricebase", "ordercondition", "opencloseflag", "ae", "odrsrc",
    "odrmedia", "order_src", "tradedate", "note", "aeflag", "loginid", "mdate", "orderstatus", "statuscode",
    "seq", "rawstatus"};
// These are fields of FMatchReply; its productkind and mdate are not among them.
constexpr const char* kMatchKeys[] = {
    "brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "exchange", "symbol",
    "maturitymonthyear", "putorcall", "strikeprice", "symbol2", "maturitymonthyear2", "putorcall2",
    "strikeprice2", "side1", "side2", "bs", "matchprice", "matchqty", "matchseq", "pricebase", "note"};
// This list and the next match the float and int fields that FOrderReply declares. A numeric field
// that changes type there has to move between them.
constexpr const char* kFloatFields[] = {"price", "stopprice"};
constexpr const char* kNumberFields[] = {"orderqty", "nomatchqty", "matchqty", "delqty", "pricebase"};

}  // namespace

// The header declares this extern, which lets entry.cpp link to it although it is const. The
// designated initializers must keep the order in which Desk declares its members. The key lists
// need static storage, since this object may refer to them for as long as the module lives.
const desk::Desk kDesk{
    .rules = "Ovrules",
    .signing_text_takes_client = true,
    .log_file = "ovdeal.txt",
    .server_ip = "ovdeal_default_serverip",
    .server_port = "ovdeal_default_serverport",
    .auth = "auth_ovdeal",
    .limit_counts = "ovdeal_limit_counts",
    .server_list = "ovdeal_server_list",
    .report_function = "OVDEAL_RERLY",
    .fill_function = "OVDEAL_MATCH",
    .report_record = "Response310",
    .fill_record = "Response311",
    .order_response = "FOrderResponse",
    .replies = {"query_reply", "query_reply - ", "query_reply - Exception ", true, "FQueryReplyResponse",
                "FOrderReply", kReplyKeys, "/FOrderReply?investorNo=",
                {"&begin_order_time=", "&end_order_time="}},
    .matches = {"query_match", "query_match - Exception ", "query_match - Exception ", true,
                "FQueryMatchResponse", "FMatchReply", kMatchKeys, "/FMatchReply?investorNo=",
                {"&beginMatchTime=", "&endMatchTime="}},
    .float_fields = kFloatFields,
    .number_fields = kNumberFields,
};

}  // namespace ovdeal

PYBIND11_MODULE(ovdeal, m) {
  namespace vs = velmora::support;
  namespace client = velmora::support::client;
  using namespace ovdeal;
  vs::install_error_translation(m);
  m.doc() = "Foreign futures and options order client.";
  // These imports put the names into this module's own namespace. That is where rules() in
  // entry.cpp looks for Ovrules, and where the record names given in kDesk, such as
  // FOrderResponse, come from.
  vs::star_import(m, "velmora.core.wirelink");
  vs::star_import(m, "velmora.core.weblink");
  vs::star_import(m, "velmora.core.logger");
  vs::star_import(m, "velmora.core.common");
  vs::star_import(m, "velmora.core.limiter");
  vs::star_import(m, "velmora.core.error");
  vs::star_import(m, "velmora.trade.ovrules");
  vs::star_import(m, "velmora.trade.ovrecs");
  vs::star_import(m, "velmora.core.sign");
  vs::import_names(m, "typing", {"List"});

  // The callback names appear again in the annotations below, and the two places have to agree
  // letter for letter.
  py::object cls = client::declare(m, "Ovdeal", {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"},
                                   "Foreign futures and options order client.");
  py::dict annotations;
  for (const char* name : {"on_error", "on_connected", "on_disonnected"}) {
    // Annotations given as text are not evaluated, so they can name types without those being
    // looked up here.
    annotations[name] = "Optional[Callable[[Any, Any], None]]";
  }
  annotations["on_reply"] = "Optional[Callable[[Any, FOrderReply], None]]";
  annotations["on_match"] = "Optional[Callable[[Any, FMatchReply], None]]";
  // Replaces the whole attribute, so an annotation that is not in this dictionary does not
  // survive.
  cls.attr("__annotations__") = annotations;
  for (const auto& [name, value] : vs::order_constants()) cls.attr(name.c_str()) = value;
  // Joins the two entry functions and their help texts to the class. They get the same kDesk that
  // they pass to the desk steps themselves.
  desk::bind_methods(cls, kDesk, &order, kOrderDoc, &replace_order, kReplaceDoc);
}
