// Order entry: new orders, cancels, reductions and price changes. A call
// never waits for the service: it checks its guards, fills one request,
// signs it when the settings ask for it, books and frames it through the
// order logic and writes the frame.
#include "hmdeal.hpp"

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

constexpr const char* kMayNotOrder = "不允許下單";
constexpr const char* kNoSuchOrder = "委託單不存在";
constexpr const char* kWrongReplaceType = "修改方式不正確";

// The words of one entry point in its texts.
struct Entry {
  const char* prefix;       // before each text passed to on_error
  const char* word;         // of the begin and seq log lines
  const char* failure;      // of the sign error and exception texts
};
constexpr Entry kNewOrder{"order - ", "order", "orderSend"};
constexpr Entry kReplace{"replace_order - ", "replace_order", "replace_order"};

// A refused or failed call: the response carries the code and text, and
// on_error gets the text after the entry's prefix.
py::object refuse(py::handle self, const Entry& entry, py::object response, const char* code,
                  py::handle errormsg) {
  response.attr(N("errorcode")) = code;
  response.attr(N("errormsg")) = errormsg;
  client::report(self, concat({text(entry.prefix), errormsg}));
  return response;
}

// The guards both calls open with. Returns the account, or null after a
// refusal (then `response` holds it).
py::object pass_guards(py::handle self, const Entry& entry, py::handle obj, py::object& response) {
  response = global("DOrderResponse")();
  if (equals_false(self.attr(N("_enabled")))) {
    refuse(self, entry, response, "MSG011", message("MSG011"));
    return {};
  }
  client::log(self, concat({text(entry.word), text(" "), py::repr(obj), text(" begin")}));
  if (equals_false(self.attr(N("_limmiter")).attr(N("check_count_by_minute"))())) {
    refuse(self, entry, response, "MSG012", message("MSG012"));
    return {};
  }
  response.attr(N("note")) = obj.attr(N("note"));
  if (equals_false(self.attr(N("_wirelink")).attr(N("connected")))) {
    refuse(self, entry, response, "MSG014", message("MSG014"));
    return {};
  }
  py::object account = self.attr(N("_usersettings")).attr(N("accounts")).attr(N("get"))(obj.attr(N("actno")));
  if (account.is_none()) {
    refuse(self, entry, response, "MSG005", message("MSG005"));
    return {};
  }
  if (equals_false(account.attr(N("alloworder")))) {
    refuse(self, entry, response, "MSG016", text(kMayNotOrder));
    return {};
  }
  return account;
}

// Signs the request when the settings ask for it. False after a refusal.
bool sign(py::handle self, const Entry& entry, py::handle send, py::handle response) {
  py::object settings = self.attr(N("_usersettings"));
  py::object checkmode = settings.attr(N("checkmode"));
  if (!checkmode.equal(text("1")) && !checkmode.equal(text("2"))) return true;
  py::object signid = settings.attr(N("signid"));
  send.attr(N("id")) = signid;
  py::object oridata = global("Hmrules").attr(N("convert_to_str"))(send);
  send.attr(N("oridata")) = oridata;
  py::object result = global("Sign")().attr(N("sign"))(signid, oridata, settings.attr(N("ca_path")),
                                                     settings.attr(N("ca_password")));
  if (vs::truthy(result.attr(N("isok")))) {
    send.attr(N("signdata")) = result.attr(N("sign_data"));
    return true;
  }
  // Masked here already, so the response never carries the certificate password either.
  py::str failure = client::scrub(self, concat({text(entry.failure), text(" -sign error "),
                                                text_of(result.attr(N("errorcode"))), text(" "),
                                                text_of(result.attr(N("errormsg")))}));
  client::log(self, failure);
  refuse(self, entry, py::reinterpret_borrow<py::object>(response), "MSG016", failure);
  return false;
}

// Books, frames and writes the request. A frame that could not be written
// is taken back from the order logic's books: the order was not sent, and
// its record (a pending new order, or a working order marked as being
// changed) must not say otherwise.
py::object send_request(py::handle self, const Entry& entry, py::handle send, py::object response) {
  py::object logic = self.attr(N("_replylogic"));
  py::object seq;
  bool booked = false;
  try {
    vs::as_python_error([&] {
      py::tuple sent = logic.attr(N("order_send"))(send);
      seq = sent[0];
      booked = true;
      client::log(self, concat({text(entry.word), text(" -seq "), text_of(seq), text(" data "),
                                py::repr(sent[2])}));
      client::send(self, sent[1]);
    });
  } catch (py::error_already_set& error) {
    if (!vs::is_ordinary(error)) throw;
    py::str detail = vs::error_text(error);
    if (booked) logic.attr(N("order_unsend"))(seq);
    py::str failure = concat({text(entry.failure), text(" -Exception "), detail});
    client::log(self, failure);
    return refuse(self, entry, response, "MSG016", client::scrub(self, failure));
  }
  response.attr(N("issend")) = true;
  response.attr(N("seq")) = seq;
  return response;
}

py::object new_request() { return global("Hmrules").attr(N("Send200"))(); }

}  // namespace

py::object order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = pass_guards(self, kNewOrder, obj, response);
  if (!account) return response;
  py::object send = new_request();
  send.attr(N("exectype")) = global("Hmrules").attr(N("NEW_ORDER"));
  send.attr(N("orderno")) = "";
  send.attr(N("productkind")) = global("Common").attr(N("get_productkind"))(obj.attr(N("productid")));
  send.attr(N("brokerid")) = account.attr(N("company"));
  send.attr(N("investoracno")) = obj.attr(N("actno"));
  send.attr(N("subact")) = obj.attr(N("subactno"));
  for (const char* name : {"productid", "bs", "ordertype", "price", "orderqty", "ordercondition"}) {
    send.attr(N(name)) = obj.attr(N(name));
  }
  const bool day_trade = py::object(obj.attr(N("hmdeal"))).equal(text("Y"));
  send.attr(N("opencloseflag")) = day_trade ? py::object(text("2")) : py::object(obj.attr(N("opencloseflag")));
  send.attr(N("note")) = obj.attr(N("note"));
  send.attr(N("loginid")) = self.attr(N("_usersettings")).attr(N("userid"));
  if (!sign(self, kNewOrder, send, response)) return response;
  return send_request(self, kNewOrder, send, response);
}

py::object replace_order(py::handle self, py::handle obj) {
  py::object response;
  py::object account = pass_guards(self, kReplace, obj, response);
  if (!account) return response;
  py::object rules = global("Hmrules");
  py::object stored = self.attr(N("_replylogic")).attr(N("_ordernoData")).attr(N("get"))(obj.attr(N("orderno")));
  // An order of another account is treated as unknown here: the request's
  // account was checked above, and the stored order must be one of its own.
  if (stored.is_none() || !py::object(stored.attr(N("investoracno"))).equal(obj.attr(N("actno")))) {
    return refuse(self, kReplace, response, "MSG016", text(kNoSuchOrder));
  }
  py::object type = obj.attr(N("replacetype"));
  const bool cancel = type.equal(rules.attr(N("CANCEL_ORDER")));
  const bool reduce = type.equal(rules.attr(N("DELETE_ORDER")));
  const bool change = type.equal(rules.attr(N("CHANGE_ORDER")));
  if (!cancel && !reduce && !change) return refuse(self, kReplace, response, "MSG016", text(kWrongReplaceType));

  py::object send = new_request();
  send.attr(N("exectype")) = type;
  send.attr(N("orderno")) = obj.attr(N("orderno"));
  for (const char* name : {"productkind", "brokerid"}) send.attr(N(name)) = stored.attr(N(name));
  send.attr(N("investoracno")) = obj.attr(N("actno"));
  for (const char* name : {"subact", "productid", "bs"}) send.attr(N(name)) = stored.attr(N(name));
  py::handle terms = change ? obj : py::handle(stored);  // type, price, condition
  for (const char* name : {"ordertype", "price", "ordercondition"}) send.attr(N(name)) = terms.attr(N(name));
  send.attr(N("orderqty")) = reduce ? obj.attr(N("orderqty")) : stored.attr(N("orderqty"));
  send.attr(N("note")) = obj.attr(N("note"));
  send.attr(N("loginid")) = self.attr(N("_usersettings")).attr(N("userid"));
  if (!sign(self, kReplace, send, response)) return response;
  return send_request(self, kReplace, send, response);
}

}  // namespace hmdeal
