// Eqtape's subscriptions: registration frames for an item, and the record of
// what is subscribed. `subscribes` lists the item texts in the order first
// added; `_subscribe_kinds` keeps, per item, the kinds it is subscribed under
// (listed stock, OTC stock, index, OTC index), so unsubscribing one kind keeps
// the others, here and in the re-registration after a reconnect.
#include "eqtape.hpp"
#include "support/python/checks.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"

namespace velmora::eqtape {

namespace {

namespace client = support::client;

struct SubscriptionMember {
  const char* name;
  const char* kind;
  bool subscribe;
  const char* log_prefix;
  const char* report_prefix;
  const char* result_prefix;
  const char* doc;
};

constexpr SubscriptionMember kSubscriptions[] = {
    {"sub_stock", "stock", true, "sub_stock item", "sub_stock -Exception ", "註冊發生失敗 ", "註冊股票行情"},
    {"unsub_stock", "stock", false, "unsub_stock  item", "unsub_stock -Exception ", "反註冊發生失敗 ", "反註冊"},
    {"sub_otc", "otc", true, "sub_otc item", "sub_otc -Exception ", "註冊發生失敗 ", "註冊otc行情"},
    {"unsub_otc", "otc", false, "unsub_otc  item", "unsub_otc -Exception ", "反註冊發生失敗 ", "反註冊"},
    {"sub_index", "index", true, "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 ", "註冊指數資訊"},
    {"unsub_index", "index", false, "unsub_index item", "unsub_index -Exception ", "反註冊指數發生失敗 ",
     "反註冊指數資訊"},
    {"sub_otc_index", "otc_index", true, "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 ",
     "註冊櫃買指數資訊"},
    {"unsub_otc_index", "otc_index", false, "unsub_otc_index item", "unsub_otc_index -Exception ",
     "反註冊櫃買發生失敗 ", "反註冊櫃買指數資訊"},
};

bool contains(py::handle sequence, py::handle value) {
  const int found = PySequence_Contains(sequence.ptr(), value.ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

py::dict kinds_registry(py::handle self) {
  py::object kinds = py::getattr(self, "_subscribe_kinds", py::none());
  if (!PyDict_Check(kinds.ptr())) {
    kinds = py::dict();
    self.attr("_subscribe_kinds") = kinds;
  }
  return py::reinterpret_borrow<py::dict>(kinds);
}

void record_subscription(py::handle self, py::handle item, const char* kind_name) {
  py::dict registry = kinds_registry(self);
  py::str kind(kind_name);
  if (!registry.contains(item)) registry[item] = py::list();
  py::list kinds = registry[item];
  if (!contains(kinds, kind)) kinds.append(kind);
  py::object subscribes = self.attr("subscribes");
  if (!contains(subscribes, item)) subscribes.attr("append")(item);
}

// The entry goes only with its last kind; one the script added by hand,
// with no kind recorded, goes at once.
void record_unsubscription(py::handle self, py::handle item, const char* kind_name) {
  py::dict registry = kinds_registry(self);
  if (registry.contains(item)) {
    py::list kinds = registry[item];
    py::str kind(kind_name);
    if (contains(kinds, kind)) kinds.attr("remove")(kind);
    if (py::len(kinds) > 0) return;
    PyDict_DelItem(registry.ptr(), item.ptr());
  }
  py::object subscribes = self.attr("subscribes");
  if (contains(subscribes, item)) subscribes.attr("remove")(item);
}

py::object run_subscription(py::handle self, const SubscriptionMember& member, py::handle item) {
  support::require_exact(item, &PyUnicode_Type, "item");
  return support::guarded_operation([&]() -> py::object {
      if (disabled(self)) {
        py::object text = message_text(self, "MSG011");
        client::report(self, text);
        return py::make_tuple(false, text);
      }
      const py::str prefix(member.log_prefix);
      client::log(self, prefix + py::str(item) + py::str(" begin"));
      refuse_control_characters(item);
      const SubscriptionKind* kind = subscription_kind(member.kind);
      for (int i = 0; i < kind->count; ++i) {
        client::send(self, request_frame(self, member.subscribe ? "REG_ITEM" : "UNREG_ITEM", kind->codes[i], item));
      }
      if (member.subscribe) {
        record_subscription(self, item, member.kind);
      } else {
        record_unsubscription(self, item, member.kind);
      }
      client::log(self, prefix + py::str(item) + py::str(" finished"));
      return py::make_tuple(true, "");
    }, [&](py::error_already_set& error) {
    // A failure while this path reports leaves to the caller.
    py::str message = support::error_text(error);
    py::str text(py::str(member.report_prefix) + message);
    client::report(self, text);
    client::log(self, text);
    return py::make_tuple(false, py::str(member.result_prefix) + message);
  });
}

}  // namespace

void bind_subscriptions(py::object cls) {
  for (const SubscriptionMember& member : kSubscriptions) {
    client::method(
        cls, member.name,
        [&member](py::handle self, py::object item) { return run_subscription(self, member, item); },
        py::arg("item"), py::doc(member.doc));
  }
}

}  // namespace velmora::eqtape
