// Foreign order entry and change: the request filled from the script's
// object (a new order) or from the stored working order (a change).
#include "ovdeal.hpp"
#include "support/client.hpp"

namespace ovdeal {

const char* const kOrderDoc = R"(下單 (國外期權)

參數:
    obj (FOrderObject): 委託內容 (actno, subactno, exchange, symbol, maturitymonthyear,
        putorcall, strikeprice, side1, symbol2, maturitymonthyear2, putorcall2,
        strikeprice2, side2, bs, ordertype, price, stopprice, orderqty,
        ordercondition, opencloseflag, hmdeal, note)

回傳 FOrderResponse:
    issend (bool): 是否送出
    errorcode (str): 錯誤代碼
    errormsg (str): 錯誤訊息
    note (str): 傳入的備註
    seq (str): 下單序號

範例:
    response = client.ovdeal.order(FOrderObject(actno="1234567", subactno="",
        exchange="CME", symbol="ES", maturitymonthyear="202512", putorcall="F",
        strikeprice="", side1="", bs="B", ordertype="L", price=6000.25, orderqty=1,
        ordercondition="R", opencloseflag="", note="my order"))
)";

const char* const kReplaceDoc = R"(改單 (國外期權)

參數:
    obj (FReplaceObject): 改單內容 (replacetype: "4" 刪單, "5" 減量, "m" 改價;
        actno, orderno, ordercondition, ordertype, price, stopprice, orderqty, note)

回傳 FOrderResponse:
    issend (bool): 是否送出
    errorcode (str): 錯誤代碼
    errormsg (str): 錯誤訊息
    note (str): 傳入的備註
    seq (str): 下單序號

範例:
    response = client.ovdeal.replace_order(FReplaceObject(replacetype="4",
        actno="1234567", orderno="A0001", note="cancel"))
)";

namespace {

namespace client = velmora::support::client;

constexpr desk::Entry kNewOrder{"order ", "", true, "order", "orderSend -sign error ", "orderSend -Exception ",
                                true};
constexpr desk::Entry kReplace{"replace_order - ", "replace_order - ", false, "replace_order",
                               "replace_order -sign error ", "orderSend -Exception ", false};

py::object rules(py::handle self) { return client::module_global(self, "Ovrules"); }

bool equals(py::handle value, const char* text) { return value.equal(py::str(text)); }

// "1" or "2" single-leg (futures or option), "3" or "4" two-leg by the
// second leg; a symbol2 of None counts as two-leg.
const char* product_kind(py::handle obj) {
  if (!equals(obj.attr("symbol2"), "")) return equals(obj.attr("putorcall2"), "F") ? "3" : "4";
  return equals(obj.attr("putorcall"), "F") ? "1" : "2";
}

// The contract and side of an order, after its sub-account.
constexpr const char* kContractFields[] = {"exchange", "symbol", "maturitymonthyear", "putorcall",
                                           "strikeprice", "side1", "symbol2", "maturitymonthyear2",
                                           "putorcall2", "strikeprice2", "side2", "bs"};

}  // namespace

py::object order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = desk::pass_guards(self, kDesk, kNewOrder, obj, response);
  if (!account) return response;
  py::object send = rules(self).attr("Send210")();
  send.attr("exectype") = rules(self).attr("NEW_ORDER");
  send.attr("productkind") = product_kind(obj);
  send.attr("brokerid") = account.attr("company");
  send.attr("investoracno") = obj.attr("actno");
  send.attr("subact") = obj.attr("subactno");
  for (const char* name : kContractFields) send.attr(name) = obj.attr(name);
  for (const char* name : {"ordertype", "price", "stopprice", "orderqty", "ordercondition"}) {
    send.attr(name) = obj.attr(name);
  }
  const bool day_trade = equals(obj.attr("hmdeal"), "Y");
  send.attr("opencloseflag") = day_trade ? py::object(py::str("2")) : py::object(obj.attr("opencloseflag"));
  send.attr("pricebase") = 0;
  send.attr("note") = obj.attr("note");
  send.attr("loginid") = self.attr("_usersettings").attr("userid");
  if (!desk::sign(self, kDesk, kNewOrder, send, py::str("New"), response)) return response;
  return desk::send_request(self, kNewOrder, send, response);
}

py::object replace_order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = desk::pass_guards(self, kDesk, kReplace, obj, response);
  if (!account) return response;
  py::object stored = desk::stored_order(self, kReplace, obj, response);
  if (!stored) return response;
  py::object type = obj.attr("replacetype");
  if (!desk::check_replace_type(self, kDesk, kReplace, type, response)) return response;

  py::object send = rules(self).attr("Send210")();
  send.attr("orderno") = obj.attr("orderno");
  send.attr("exectype") = type;
  send.attr("productkind") = stored.attr("productkind");
  send.attr("brokerid") = stored.attr("brokerid");
  send.attr("investoracno") = obj.attr("actno");
  send.attr("subact") = stored.attr("subact");
  for (const char* name : kContractFields) send.attr(name) = stored.attr(name);
  const bool change = type.equal(rules(self).attr("CHANGE_ORDER"));
  const bool reduce = type.equal(rules(self).attr("DELETE_ORDER"));
  py::handle terms = change ? obj : py::handle(stored);  // type, price, condition
  for (const char* name : {"ordertype", "price", "ordercondition"}) send.attr(name) = terms.attr(name);
  send.attr("orderqty") = reduce ? obj.attr("orderqty") : stored.attr("orderqty");
  send.attr("pricebase") = 0;
  send.attr("stopprice") = obj.attr("stopprice");
  send.attr("note") = obj.attr("note");
  send.attr("loginid") = self.attr("_usersettings").attr("userid");
  if (!desk::sign(self, kDesk, kReplace, send, py::str("New"), response)) return response;
  return desk::send_request(self, kReplace, send, response);
}

}  // namespace ovdeal
