// Foreign order entry and change: the request filled from the script's
// object (a new order) or from the stored working order (a change).
#include <initializer_list>

#include "ovdeal.hpp"
#include "support/clients/client.hpp"
#include "support/orders/request.hpp"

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
using desk::detail::N;

// One set of texts for the guards, the number check and the sending of a new order. The text
// "orderSend -Exception " also stands in kReplace, so it does not tell the two calls apart.
constexpr desk::Entry kNewOrder{"order ", "", true, "order", "orderSend -sign error ", "orderSend -Exception ",
                                true};
constexpr desk::Entry kReplace{"replace_order - ", "replace_order - ", false, "replace_order",
                               "replace_order -sign error ", "orderSend -Exception ", false};

// Looked up at each call and not kept, so the class is whatever the module holds under that name
// at that moment.
py::object rules(py::handle self) { return client::module_global(self, "Ovrules"); }

// Ovrules.Send210() and the assignments that follow, in one step while the
// class is the declared one.
velmora::support::RequestFill new_request(py::handle logic) {
  return {velmora::support::imported_request_layout("velmora.trade.ovrules"), logic.attr(N("Send210"))};
}

// Compares as Python does, so None equals no text and simply gives false.
bool equals(py::handle value, const char* text) { return value.equal(py::str(text)); }

// "1" or "2" single-leg (futures or option), "3" or "4" two-leg by the
// second leg; a symbol2 of None counts as two-leg.
const char* product_kind(py::handle obj) {
  // An empty symbol2 with putorcall "F" gives "1", and with another value "2". A filled symbol2
  // with putorcall2 "F" gives "3", otherwise "4"; the first leg's putorcall is then not looked at.
  if (!equals(obj.attr(N("symbol2")), "")) return equals(obj.attr(N("putorcall2")), "F") ? "3" : "4";
  return equals(obj.attr(N("putorcall")), "F") ? "1" : "2";
}

// The contract and side of an order, after its sub-account.
constexpr std::initializer_list<const char*> kContractFields = {
    "exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2",
    "maturitymonthyear2", "putorcall2", "strikeprice2", "side2", "bs"};

}  // namespace

// Each desk step that refuses the order fills response and hands back an empty or false result, so
// every early return gives the script that answer. The request is built once the guards and number
// checks have passed, and is signed and sent at the very end.
py::object order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = desk::pass_guards(self, kDesk, kNewOrder, obj, response);
  if (!account) return response;
  // Runs before the request is filled, so a refused number is not copied into it. The flag sets
  // the quantity apart from the two prices.
  if (!desk::check_wire_numbers(self, kNewOrder, obj, {{"price", false}, {"stopprice", false}, {"orderqty", true}},
                                response)) {
    return response;
  }
  const py::object logic = rules(self);
  velmora::support::RequestFill fill = new_request(logic);
  fill.set(N("exectype"), logic.attr(N("NEW_ORDER")));
  fill.set(N("productkind"), N(product_kind(obj)));
  // The broker comes from the account that the guards returned, while the account numbers are the
  // script's own.
  fill.set(N("brokerid"), account.attr(N("company")));
  fill.set(N("investoracno"), obj.attr(N("actno")));
  fill.set(N("subact"), obj.attr(N("subactno")));
  fill.copy(obj, kContractFields);
  fill.copy(obj, {"ordertype", "price", "stopprice", "orderqty", "ordercondition"});
  // A day trade overrides the script's flag: with hmdeal "Y", an opencloseflag of "0" is sent as
  // "2". With the default "N", the script's value goes out as given.
  const bool day_trade = equals(obj.attr(N("hmdeal")), "Y");
  fill.set(N("opencloseflag"), day_trade ? py::object(py::str("2")) : py::object(obj.attr(N("opencloseflag"))));
  fill.set(N("pricebase"), py::int_(0));
  fill.set(N("note"), obj.attr(N("note")));
  fill.set(N("loginid"), self.attr(N("_usersettings")).attr(N("userid")));
  return desk::sign_and_send(self, kDesk, kNewOrder, fill, py::str("New"), response);
}

// The stored order supplies the contract and whatever the chosen type does not change; the
// script's object supplies the rest. Refusals return through response, as in order().
py::object replace_order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = desk::pass_guards(self, kDesk, kReplace, obj, response);
  if (!account) return response;
  py::object stored = desk::stored_order(self, kReplace, obj, response);
  if (!stored) return response;
  py::object type = obj.attr(N("replacetype"));
  // Comes before the comparisons below, which do not themselves reject an unknown type.
  if (!desk::check_replace_type(self, kDesk, kReplace, type, response)) return response;
  const bool change = type.equal(rules(self).attr(N("CHANGE_ORDER")));
  // When neither flag is set, as for a cancellation, the terms and the quantity both come from the
  // stored order.
  const bool reduce = type.equal(rules(self).attr(N("DELETE_ORDER")));
  // Checks just the numbers this request will take from obj. An unusable price does not stop a
  // reduction, because its price is the stored one. The first failed check ends the chain and
  // leaves its answer in response.
  if (!desk::check_wire_numbers(self, kReplace, obj, {{"stopprice", false}}, response) ||
      (change && !desk::check_wire_numbers(self, kReplace, obj, {{"price", false}}, response)) ||
      (reduce && !desk::check_wire_numbers(self, kReplace, obj, {{"orderqty", true}}, response))) {
    return response;
  }

  velmora::support::RequestFill fill = new_request(rules(self));
  fill.set(N("orderno"), obj.attr(N("orderno")));
  fill.set(N("exectype"), type);
  fill.set(N("productkind"), stored.attr(N("productkind")));
  fill.set(N("brokerid"), stored.attr(N("brokerid")));
  fill.set(N("investoracno"), obj.attr(N("actno")));
  fill.set(N("subact"), stored.attr(N("subact")));
  fill.copy(stored, kContractFields);
  // A borrowed handle, valid because obj and stored both outlive it. The cast gives the two arms
  // one type.
  py::handle terms = change ? obj : py::handle(stored);  // type, price, condition
  fill.copy(terms, {"ordertype", "price", "ordercondition"});
  // With 5 lots stored and 2 in obj, a reduction sends 2; a price change sends 5 and ignores the
  // 2.
  fill.set(N("orderqty"), reduce ? obj.attr(N("orderqty")) : stored.attr(N("orderqty")));
  fill.set(N("pricebase"), py::int_(0));
  fill.set(N("stopprice"), obj.attr(N("stopprice")));
  fill.set(N("note"), obj.attr(N("note")));
  fill.set(N("loginid"), self.attr(N("_usersettings")).attr(N("userid")));
  return desk::sign_and_send(self, kDesk, kReplace, fill, py::str("New"), response);
}

}  // namespace ovdeal
