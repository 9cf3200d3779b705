// Domestic order entry and change: the request filled from the script's
// object (a new order) or from the stored working order (a change).
#include "hmdeal.hpp"
#include "support/clients/client.hpp"
#include "support/orders/request.hpp"

namespace hmdeal {

const char* const kOrderDoc = R"(下單

參數:
    obj (DOrderObject): 委託內容 (actno, subactno, productid, bs, ordertype, price,
        orderqty, ordercondition, opencloseflag, hmdeal, note)

回傳 DOrderResponse:
    issend (bool): 是否送出
    errorcode (str): 錯誤代碼
    errormsg (str): 錯誤訊息
    note (str): 傳入的備註
    seq (str): 下單序號

範例:
    response = client.hmdeal.order(DOrderObject(actno="1234567", subactno="",
        productid="TXFA5", bs="B", ordertype="L", price=22500.0, orderqty=1,
        ordercondition="R", opencloseflag="0", hmdeal="N", note="my order"))
)";

const char* const kReplaceDoc = R"(改單

參數:
    obj (DReplaceObject): 改單內容 (replacetype: "4" 刪單, "5" 減量, "m" 改價;
        orderno, actno, orderqty, ordertype, price, ordercondition, note)

回傳 DOrderResponse:
    issend (bool): 是否送出
    errorcode (str): 錯誤代碼
    errormsg (str): 錯誤訊息
    note (str): 傳入的備註
    seq (str): 下單序號

範例:
    response = client.hmdeal.replace_order(DReplaceObject(replacetype="4",
        orderno="A0001", orderqty=0, actno="1234567", note="cancel"))
)";

namespace {

namespace client = velmora::support::client;
using desk::detail::N;

// Both calls go through the same desk steps; these constants carry the texts that tell them apart
// in logs and reports.
constexpr desk::Entry kNewOrder{"order - ", "order - ", false, "order", "orderSend -sign error ",
                                "orderSend -Exception ", false};
constexpr desk::Entry kReplace{"replace_order - ", "replace_order - ", false, "replace_order",
                               "replace_order -sign error ", "replace_order -Exception ", false};

py::object rules(py::handle self) { return client::module_global(self, "Hmrules"); }

py::object signing_id(py::handle self) { return self.attr(N("_usersettings")).attr(N("signid")); }

// Hmrules.Send200() and the assignments that follow, in one step while the
// class is the declared one.
velmora::support::RequestFill new_request(py::handle logic) {
  return {velmora::support::imported_request_layout("velmora.trade.hmrules"), logic.attr(N("Send200"))};
}

}  // namespace

// Each step that can refuse gets response to fill, and a refusal returns it at once, so nothing is
// signed or sent after one. The fields come from the script's object, except the broker, which is
// the company of the account the guards found, and the login, which comes from the user settings.
py::object order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = desk::pass_guards(self, kDesk, kNewOrder, obj, response);
  if (!account) return response;
  if (!desk::check_wire_numbers(self, kNewOrder, obj, {{"price", false}, {"orderqty", true}}, response)) {
    return response;
  }
  const py::object logic = rules(self);
  velmora::support::RequestFill fill = new_request(logic);
  fill.set(N("exectype"), logic.attr(N("NEW_ORDER")));
  // A new order has no order number yet, so the field goes out empty.
  fill.set(N("orderno"), N(""));
  // Derived from the product id here; replace_order copies the kind from the stored order instead.
  fill.set(N("productkind"), velmora::support::call_method(client::module_global(self, "Common"), N("get_productkind"),
                                                           {obj.attr(N("productid"))}));
  fill.set(N("brokerid"), account.attr(N("company")));
  fill.set(N("investoracno"), obj.attr(N("actno")));
  fill.set(N("subact"), obj.attr(N("subactno")));
  fill.copy(obj, {"productid", "bs", "ordertype", "price", "orderqty", "ordercondition"});
  // An hmdeal of "Y" overrides the script's own opencloseflag with "2". Any other value, "N" or a
  // small "y" included, leaves the flag as the script gave it.
  const bool day_trade = py::object(obj.attr(N("hmdeal"))).equal(py::str("Y"));
  fill.set(N("opencloseflag"), day_trade ? py::object(py::str("2")) : py::object(obj.attr(N("opencloseflag"))));
  fill.set(N("note"), obj.attr(N("note")));
  fill.set(N("loginid"), self.attr(N("_usersettings")).attr(N("userid")));
  return desk::sign_and_send(self, kDesk, kNewOrder, fill, signing_id(self), response);
}

// Builds the request from two sources: what identifies the product and side comes from the stored
// order, and from obj come the order number, account, note and just those terms that the replace
// type changes. An order that is not found ends the call with the response stored_order has
// filled.
py::object replace_order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = desk::pass_guards(self, kDesk, kReplace, obj, response);
  if (!account) return response;
  py::object stored = desk::stored_order(self, kReplace, obj, response);
  if (!stored) return response;
  py::object type = obj.attr(N("replacetype"));
  if (!desk::check_replace_type(self, kDesk, kReplace, type, response)) return response;
  const bool change = type.equal(rules(self).attr(N("CHANGE_ORDER")));
  const bool reduce = type.equal(rules(self).attr(N("DELETE_ORDER")));
  // Checks only the numbers that will be taken from obj: the price for a change, the quantity for
  // a reduction. For other types both come from the stored order, so what obj holds there does not
  // matter.
  if ((change && !desk::check_wire_numbers(self, kReplace, obj, {{"price", false}}, response)) ||
      (reduce && !desk::check_wire_numbers(self, kReplace, obj, {{"orderqty", true}}, response))) {
    return response;
  }

  velmora::support::RequestFill fill = new_request(rules(self));
  fill.set(N("exectype"), type);
  fill.set(N("orderno"), obj.attr(N("orderno")));
  fill.copy(stored, {"productkind", "brokerid"});
  fill.set(N("investoracno"), obj.attr(N("actno")));
  fill.copy(stored, {"subact", "productid", "bs"});
  // With a stored price of 22500 and 22600 in obj, a change sends 22600 and every other type
  // 22500. The handle owns nothing; stored and obj both outlive it.
  py::handle terms = change ? obj : py::handle(stored);  // type, price, condition
  fill.copy(terms, {"ordertype", "price", "ordercondition"});
  // A reduction sends obj's figure as it stands, without subtracting it from the stored quantity.
  // A change sends the stored quantity and ignores the one in obj.
  fill.set(N("orderqty"), reduce ? obj.attr(N("orderqty")) : stored.attr(N("orderqty")));
  fill.set(N("note"), obj.attr(N("note")));
  fill.set(N("loginid"), self.attr(N("_usersettings")).attr(N("userid")));
  return desk::sign_and_send(self, kDesk, kReplace, fill, signing_id(self), response);
}

}  // namespace hmdeal
