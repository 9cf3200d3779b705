// Subscribing and unsubscribing, the registries of what is subscribed, their
// getters, and registering everything again on a new connection.
//
// A registry changes only after every frame of its call was written; the
// re-registration walks copies, so a script changing a registry meanwhile
// never disturbs it. What is re-sent is exactly what the subscriptions sent:
// an X product is re-sent with its X codes only (its subscription sent no
// pre-open frames), an index with the kind the script gave, and closing
// data too.
#include <string>
#include <vector>

#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::hmtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;
namespace vs = velmora::support;

constexpr const char* kIndexKinds = "_i060_kinds";  // index id -> the kind its subscription sent

struct Member {
  const char* name;
  const char* doc;
  bool subscribe;
  bool index;                        // (kind, index) arguments
  const char* literal;               // begin and end lines start with it
  const char* end_word;
  const char* exception_prefix;
  const char* failure_prefix;
  std::vector<const char*> codes;    // request codes of a plain id, in sending order
  std::vector<const char*> xcodes;   // of an X product; none: the plain codes for every id
  std::vector<Kind> registries;      // changed in this order; the first is counted by the limit
};

const std::vector<Member>& members() {
  static const std::vector<Member> table = {
      {"subscribe_trade_bid_offer", "註冊成交價量及五檔", true, false, "subscribe_tradebidoffer productid", " finished",
       "subscribe_tradebidoffer -Exception ", "註冊發生失敗 ", {"20", "80", "22", "82"}, {"X020", "X080"},
       {kTrade, kBidOffer, kBeforeTrade, kBeforeBidOffer}},
      {"unsubscribe_trade_bid_offer", "反註冊成交價量及五檔", false, false, "unsubscribe_tradebidoffer productid",
       " finished", "unsubscribe_tradebidoffer -Exception ", "反註冊發生錯誤 ", {"20", "80", "22", "82"},
       {"X020", "X080"}, {kTrade, kBidOffer, kBeforeTrade, kBeforeBidOffer}},
      {"subscribe_high_low", "註冊最高最低價", true, false, "subscribe_highlow productid", " finished",
       "subscribe_highlow -Exception ", "註冊發生失敗 ", {"21"}, {"X021"}, {kHighLow}},
      {"unsubscribe_high_low", "反註冊最高最低價", false, false, "unsubscribe_highlow productid", " finished",
       "unsubscribe_highlow -Exception ", "反註冊發生失敗 ", {"21"}, {"X021"}, {kHighLow}},
      {"subscribe_open", "註冊開盤價", true, false, "subscribe_open productid", " finished",
       "subscribe_open -Exception ", "註冊發生失敗 ", {"23"}, {}, {kOpen}},
      {"unsubscribe_open", "反註冊開盤價", false, false, "unsubscribe_open productid", " finished",
       "unsubscribe_open -Exception ", "反註冊發生失敗 ", {"23"}, {}, {kOpen}},
      {"subscribe_index_data", "註冊現貨價", true, true, "subscribe_indexdata kind", " fineshed",
       "subscribe_indexdata -Exception ", "註冊發生失敗 ", {"60"}, {"X060"}, {kIndex}},
      {"unsubscribe_index_data", "反註冊現貨價", false, true, "unsubscribe_indexdata kind", " fineshed",
       "unsubscribe__indexdata -Exception ", "反註冊發生失敗 ", {"60"}, {"X060"}, {kIndex}},
      {"subscribe_settle", "註冊收盤行情資料訊息含結算價及未平倉合約數", true, false, "subscribe_settle productid",
       " finished", "subscribe_settle -Exception ", "註冊發生失敗 ", {"72"}, {}, {kSettle}},
      {"unsubscribe_settle", "反註收盤行情資料訊息含結算價及未平倉合約數", false, false,
       "unsubscribe_settle productid", " finished", "unsubscribe_settle -Exception ", "反註冊發生失敗 ", {"72"}, {},
       {kSettle}},
  };
  return table;
}

py::object registry(py::handle self, Kind kind) {
  return py::reinterpret_borrow<py::object>(self).attr(kinds()[kind].registry);
}

py::tuple refusal(py::handle self, const char* message) { return tape::refusal(self, message_text(message)); }

py::object index_kinds(py::handle self) {
  py::object table = py::getattr(self, kIndexKinds, py::none());
  if (table.is_none() || !PyDict_Check(table.ptr())) {
    table = py::dict();
    py::setattr(self, kIndexKinds, table);
  }
  return table;
}

// "<literal><id>" or, for an index, "<literal><kind> index<id>"; a value that
// is not text fails as concatenating it would.
py::object line(const Member& m, py::handle kind, py::handle id, const char* end) {
  py::object text = py::str(m.literal);
  if (m.index) text = text + py::reinterpret_borrow<py::object>(kind) + py::str(" index");
  return text + py::reinterpret_borrow<py::object>(id) + py::str(end);
}

py::tuple run(py::handle self, const Member& m, py::handle kind, py::handle id) {
  return vs::guarded_operation([&]() -> py::tuple {
      if (disabled(self)) return refusal(self, "MSG011");
      client::log(self, line(m, kind, id, " begin"));
      if (m.subscribe) {
        if (tape::registry_full(self, registry(self, m.registries.front()), "hmtpae_max_reg_counts")) {
          return refusal(self, "MSG013");
        }
      }
      refuse_control_characters(id, "productid");
      if (m.index) refuse_control_characters(kind, "kind");
      py::object productkind = m.index ? py::reinterpret_borrow<py::object>(kind)
                                       : module_global(self, "Common").attr("get_productkind")(id);
      const bool separated = !m.xcodes.empty() && is_x_product(id);
      const char* head = m.subscribe ? "REG_ITEM" : "UNREG_ITEM";
      for (const char* code : separated ? m.xcodes : m.codes) {
        client::send(self, item_frame(self, head, code, separated, productkind, id));
      }
      for (Kind k : m.registries) tape::book(registry(self, k), id, m.subscribe);
      if (m.index) {
        py::object table = index_kinds(self);
        if (m.subscribe) {
          table[id] = kind;
        } else {
          table.attr("pop")(id, py::none());
        }
      }
      client::log(self, line(m, kind, id, m.end_word));
      return py::make_tuple(true, "");
    }, [&](py::error_already_set& error) {
    return tape::failed_call(self, error, m.exception_prefix, m.failure_prefix);
  });
}

// ---- getters ----------------------------------------------------------------

struct Getter {
  const char* name;
  const char* label;
  const char* doc;
  Kind kind;
};

constexpr Getter kGetters[] = {
    {"get_subscribe_trade_bid_offer", "get_subscribe_tradebidoffer", "查詢已註冊成交.賣賣價量 商品", kTrade},
    {"get_subscribe_highlow", "get_subscribe_highlow", "查詢已註冊最高最低價商品代碼列表", kHighLow},
    {"get_subscribe_index_data", "get_subscribe_indexdata", "查詢已註冊現貨 商品", kIndex},
    {"get_subscribe_open", "get_subscribe_open", "查詢已註冊開盤價 商品", kOpen},
};

py::object get_registry(py::handle self, const Getter& g) {
  if (disabled(self)) return py::list();
  py::object list = registry(self, g.kind);
  client::log(self, py::str(g.label));
  client::log(self, py::str(g.label) + py::str(" ") + py::str(py::int_(py::len(list))));
  return list;
}

// ---- re-registration -------------------------------------------------------------

struct Resend {
  Kind kind;
  const char* code;
  const char* xcode;  // nullptr: the plain code for every id
  bool skip_x;        // X products were never registered for this kind
};

constexpr Resend kResend[] = {
    {kTrade, "20", "X020", false},       {kHighLow, "21", "X021", false}, {kBeforeTrade, "22", nullptr, true},
    {kOpen, "23", nullptr, false},        {kIndex, "60", "X060", false},   {kBidOffer, "80", "X080", false},
    {kBeforeBidOffer, "82", nullptr, true}, {kSettle, "72", nullptr, false},
};

}  // namespace

void register_again(py::handle self) {
  py::object common = module_global(self, "Common");
  for (const Resend& r : kResend) {
    py::object index_table = r.kind == kIndex ? index_kinds(self) : py::object();
    for (py::handle entry : client::snapshot(registry(self, r.kind))) {
      if (client::has_control_character(entry)) continue;  // never came from a subscription
      const bool x = is_x_product(entry);
      if (x && r.skip_x) continue;
      py::object productkind;
      if (index_table && index_table.contains(entry)) {
        productkind = index_table[entry];
      } else {
        productkind = common.attr("get_productkind")(entry);
      }
      const bool separated = x && r.xcode;
      client::send(self, item_frame(self, "REG_ITEM", separated ? r.xcode : r.code, separated, productkind, entry));
    }
  }
}

void clear_subscriptions(py::handle self) {
  for (const KindInfo& info : kinds()) {
    if (PyObject_SetAttr(self.ptr(), info.registry, py::list().ptr()) != 0) throw py::error_already_set();
  }
  py::setattr(self, kIndexKinds, py::dict());
}

namespace {

// Help text: the title, the id parameter and the pair returned.
std::string help(const Member& m) {
  return std::string(m.doc) +
         "\n\n##### Parameters\n| Name | Type | Description |\n| --- | --- | --- |\n| " +
         (m.index ? "index" : "productid") +
         " | str | 商品代碼 |\n\n##### Returns\n| Type | Description |\n| --- | --- |\n"
         "| bool | 是否成功 |\n| str | 錯誤訊息 |\n";
}

}  // namespace

void bind_subscriptions(py::object cls) {
  for (const Getter& g : kGetters) {
    client::method(cls, g.name, [&g](py::handle self) { return get_registry(self, g); }, g.doc);
  }
  for (const Member& m : members()) {
    if (m.index) {
      client::method(
          cls, m.name, [&m](py::handle self, py::handle kind, py::handle index) { return run(self, m, kind, index); },
          py::arg("kind"), py::arg("index"), py::doc(help(m).c_str()));
    } else {
      client::method(
          cls, m.name, [&m](py::handle self, py::handle productid) { return run(self, m, py::none(), productid); },
          py::arg("productid"), py::doc(help(m).c_str()));
    }
  }
}

}  // namespace velmora::hmtape
