// Order entry and change of an order client: the guards in their fixed
// order, signing, and the booked request written to the link. A call never
// waits for the service.
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/clients/client.hpp"
#include "support/logs/text_buffer.hpp"
#include "support/wire/codecs.hpp"
#include "support/python/errors.hpp"
#include "support/wire/numbers.hpp"
#include "support/orders/booking.hpp"
#include "support/orders/desk.hpp"
#include "support/records/records.hpp"

namespace velmora::support::order_desk {

using detail::global;
using detail::N;

namespace {

constexpr const char* kNoSymbolRight = "無此商品權限";
constexpr const char* kMayNotOrder = "不允許下單";
constexpr const char* kNoSuchOrder = "委託單不存在";
constexpr const char* kWrongReplaceType = "修改方式不正確";

py::str message(py::handle self, const char* name) { return py::str(global(self, "Error").attr(N(name))); }

// A refusal by a guard: the response carries the code and text, and
// on_error gets the text after the entry's guard prefix.
void refuse(py::handle self, const Entry& entry, py::handle response, const char* code, py::handle errormsg) {
  response.attr(N("errorcode")) = code;
  response.attr(N("errormsg")) = errormsg;
  client::report(self, concat({py::str(entry.guard_prefix), errormsg}));
}

// A signing or sending failure: logged and reported in the entry's order.
void fail(py::handle self, const Entry& entry, py::handle response, py::str failure) {
  // Masked here already, so the response never carries a secret either.
  failure = client::scrub(self, failure);
  response.attr(N("errorcode")) = "MSG016";
  response.attr(N("errormsg")) = failure;
  py::str reported = concat({py::str(entry.failure_prefix), failure});
  if (entry.report_before_log) {
    client::report(self, reported);
    client::log(self, failure);
  } else {
    client::log(self, failure);
    client::report(self, reported);
  }
}

// How the response records of one class are made without running its
// constructor: every field at its default, stored as that constructor stores
// them. For a plain data class only (no metaclass of its own, no
// __post_init__, a default for each field).
struct ResponseMaker {
  // `type` is pristine.
  explicit ResponseMaker(RecordType pristine) : type(std::move(pristine)), stamp(type) {
    for (std::size_t i = 0; i < type.size(); ++i) defaults.push_back(type.default_value(i));
  }
  RecordType type;
  RecordStamp stamp;
  std::vector<py::object> defaults;
};

ResponseMaker* response_maker(py::handle cls) {
  // Per class seen (two in all, unless a script brings its own); kept for
  // the process, with the class, so no other class takes its address.
  static auto* makers = new std::vector<std::pair<PyObject*, ResponseMaker*>>();
  for (const auto& [seen, maker] : *makers) {
    if (seen == cls.ptr()) return maker;
  }
  ResponseMaker* maker = nullptr;
  if (Py_IS_TYPE(cls.ptr(), &PyType_Type)) {
    const py::dict type_dict = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
    if (type_dict.contains("__dataclass_fields__") && type_dict.contains("__annotations__") &&
        !py::hasattr(cls, "__post_init__")) {
      RecordType type(py::reinterpret_borrow<py::object>(cls));
      if (type.pristine(cls)) maker = new ResponseMaker(std::move(type));
    }
  }
  makers->emplace_back(cls.inc_ref().ptr(), maker);
  return maker;
}

// `desk.order_response()`: in one step while the class is the declared one.
py::object new_response(py::handle self, const Desk& desk) {
  const py::object cls = global(self, desk.order_response);
  ResponseMaker* maker = response_maker(cls);
  if (!maker || !maker->type.pristine(cls)) return cls();
  return maker->stamp.make(maker->defaults.data());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number as the service reads one: no blanks around it, finite.
bool plain_real_text(std::string_view text) {
  constexpr const char* blanks = " \t\r\n\v\f";
  if (text.empty() || std::string_view(blanks).find(text.front()) != std::string_view::npos ||
      std::string_view(blanks).find(text.back()) != std::string_view::npos) {
    return false;
  }
  return reads_as_number(text);
}

// Digits, a sign before them allowed.
bool plain_whole_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The text the value is written as on the wire (a text itself, str() of
// anything else); nullopt when it has none.
std::optional<std::string> wire_text(py::handle value) {
  try {
    return as_python_error([&] { return utf8_of(py::str(value)); });
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    return std::nullopt;
  }
}

bool wire_number(py::handle value, bool whole) {
  PyObject* v = value.ptr();
  if (PyBool_Check(v)) return false;
  if (PyLong_Check(v)) return true;
  if (PyFloat_Check(v)) return !whole && std::isfinite(PyFloat_AS_DOUBLE(v));
  // A quantity is booked as given and counted against the service's figures:
  // a text of digits, or anything else that only looks like a number, would
  // make every later report of the order fail.
  if (whole && !PyNumber_Check(v)) return false;
  const std::optional<std::string> text = wire_text(value);
  if (!text) return false;
  return whole ? plain_whole_text(*text) : plain_real_text(*text);
}

}  // namespace

bool check_wire_numbers(py::handle self, const Entry& entry, py::handle obj, std::initializer_list<WireNumber> values,
                        py::handle response) {
  for (const WireNumber& number : values) {
    if (wire_number(obj.attr(N(number.field)), number.whole)) continue;
    refuse(self, entry, response, "MSG016",
           concat({py::str(number.field), py::str(number.whole ? " 不是整數" : " 不是有限的實數")}));
    return false;
  }
  return true;
}

py::object pass_guards(py::handle self, const Desk& desk, const Entry& entry, py::handle obj,
                       py::object& response) {
  response = new_response(self, desk);
  if (equals_false(self.attr(N("_enabled")))) {
    refuse(self, entry, response, "MSG011", message(self, "MSG011"));
    return {};
  }
  {
    TextBuffer prefix;
    prefix.put(std::string_view(entry.word));
    prefix.put(' ');
    client::log_snapshot_str(self, prefix.view(), obj, " begin");
  }
  if (entry.check_symbol &&
      equals_false(call_method(global(self, "Common"), N("check_symbol"), {obj.attr(N("exchange")), obj.attr(N("symbol"))}))) {
    refuse(self, entry, response, "MSG012", py::str(kNoSymbolRight));
    return {};
  }
  if (equals_false(client::call_own_method(self.attr(N("_limmiter")), N("check_count_by_minute")))) {
    refuse(self, entry, response, "MSG012", message(self, "MSG012"));
    return {};
  }
  response.attr(N("note")) = obj.attr(N("note"));
  if (equals_false(self.attr(N("_wirelink")).attr(N("connected")))) {
    refuse(self, entry, response, "MSG014", message(self, "MSG014"));
    return {};
  }
  py::object account = call_method(self.attr(N("_usersettings")).attr(N("accounts")), N("get"), {obj.attr(N("actno"))});
  if (account.is_none()) {
    refuse(self, entry, response, "MSG005", message(self, "MSG005"));
    return {};
  }
  if (equals_false(account.attr(N("alloworder")))) {
    refuse(self, entry, response, "MSG016", py::str(kMayNotOrder));
    return {};
  }
  return account;
}

py::object stored_order(py::handle self, const Entry& entry, py::handle obj, py::handle response) {
  py::object stored = self.attr(N("_replylogic")).attr(N("_ordernoData")).attr(N("get"))(obj.attr(N("orderno")));
  // An order of another account is treated as unknown: the request's account
  // passed the guards, and the order changed must be one of its own.
  if (stored.is_none() || !py::object(stored.attr(N("investoracno"))).equal(obj.attr(N("actno")))) {
    refuse(self, entry, response, "MSG016", py::str(kNoSuchOrder));
    return {};
  }
  return stored;
}

bool check_replace_type(py::handle self, const Desk& desk, const Entry& entry, py::handle type,
                        py::handle response) {
  py::object rules = global(self, desk.rules);
  for (const char* name : {"CANCEL_ORDER", "DELETE_ORDER", "CHANGE_ORDER"}) {
    if (type.equal(rules.attr(N(name)))) return true;
  }
  refuse(self, entry, response, "MSG016", py::str(kWrongReplaceType));
  return false;
}

namespace {

// "<word> -seq <seq> data <repr of the body>": the prefix put together
// natively while the sequence number is a plain text.
void log_sent(py::handle self, const char* word, py::handle seq, py::handle plain) {
  Py_ssize_t size = 0;
  const char* digits = PyUnicode_CheckExact(seq.ptr()) ? PyUnicode_AsUTF8AndSize(seq.ptr(), &size) : nullptr;
  if (!digits) {
    PyErr_Clear();
    client::log_snapshot(self, concat({N(word), N(" -seq "), py::str(seq), N(" data ")}), plain, N(""));
    return;
  }
  TextBuffer prefix;
  prefix.put(std::string_view(word));
  prefix.put(" -seq ", 6);
  prefix.put(digits, static_cast<std::size_t>(size));
  prefix.put(" data ", 6);
  client::log_repr(self, prefix.view(), plain);
}

bool asks_signing(py::handle settings) {
  const py::object checkmode = settings.attr(N("checkmode"));
  return checkmode.equal(py::str("1")) || checkmode.equal(py::str("2"));
}

bool sign(py::handle self, const Desk& desk, const Entry& entry, py::handle settings, py::handle send,
          py::handle signing_id, py::handle response) {
  send.attr(N("id")) = signing_id;
  py::object convert = global(self, desk.rules).attr(N("convert_to_str"));
  py::object oridata = desk.signing_text_takes_client ? convert(self, send) : convert(send);
  send.attr(N("oridata")) = oridata;
  py::object result = global(self, "Sign")().attr(N("sign"))(settings.attr(N("signid")), oridata,
                                                          settings.attr(N("ca_path")), settings.attr(N("ca_password")));
  if (py::object(result.attr(N("isok"))).equal(py::bool_(true))) {
    send.attr(N("signdata")) = result.attr(N("sign_data"));
    return true;
  }
  fail(self, entry, response,
       concat({py::str(entry.sign_failure), py::str(result.attr(N("errorcode"))), py::str(" "),
               py::str(result.attr(N("errormsg")))}));
  return false;
}

// Books and frames the request (`order_send()`, the logic's step) and
// writes the frame. A frame that could not be written is taken back from
// the order logic's books: the order was not sent, and its record (a
// pending new order, or a working order marked as being changed) must not
// say otherwise.
template <typename OrderSend>
py::object deliver(py::handle self, const Entry& entry, py::handle logic, OrderSend order_send,
                   py::object response) {
  py::object seq;
  bool booked = false;
  try {
    as_python_error([&] {
      SentOrder sent = order_send();
      seq = std::move(sent.seq);
      booked = true;
      log_sent(self, entry.word, seq, sent.plain);
      client::send(self, sent.frame);
    });
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    py::str detail = error_text(error);
    if (booked) logic.attr(N("order_unsend"))(seq);
    fail(self, entry, response, concat({py::str(entry.send_failure), detail}));
    return response;
  }
  if (PyObject_SetAttr(response.ptr(), N("issend").ptr(), Py_True) != 0 ||
      PyObject_SetAttr(response.ptr(), N("seq").ptr(), seq.ptr()) != 0) {
    throw py::error_already_set();
  }
  return response;
}

}  // namespace

py::object sign_and_send(py::handle self, const Desk& desk, const Entry& entry, RequestFill& fill,
                         py::handle signing_id, py::object response) {
  const py::object settings = self.attr(N("_usersettings"));
  const bool signing = asks_signing(settings);
  if (!signing && fill.pristine()) {
    const py::object logic = self.attr(N("_replylogic"));
    if (const OrderSendStep step = native_order_send(fill.layout(), logic)) {
      const RequestValues request = fill.take();
      return deliver(self, entry, logic, [&] { return step(logic, request); }, std::move(response));
    }
  }
  const py::object send = fill.finish();
  if (signing && !sign(self, desk, entry, settings, send, signing_id, response)) return response;
  const py::object logic = self.attr(N("_replylogic"));
  return deliver(
      self, entry, logic,
      [&] {
        py::tuple sent = logic.attr(N("order_send"))(send);
        if (sent.size() != 3) throw py::value_error("order_send: three values expected");
        return SentOrder{sent[0], sent[1], sent[2]};
      },
      std::move(response));
}

}  // namespace velmora::support::order_desk
