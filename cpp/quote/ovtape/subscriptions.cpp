// Subscribing and unsubscribing one contract, the registry of subscribed
// contracts, and registering every one of them again on a new connection.
//
// The registry changes only after the frame was written; the re-registration
// walks a copy, so a script changing the registry meanwhile never disturbs it.
#include <string>

#include "ovtape.hpp"
#include "support/python/checks.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::ovtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;
namespace vs = velmora::support;

struct Member {
  const char* name;
  const char* doc;
  bool subscribe;
  const char* label;             // begin and end lines start with it
  const char* exception_prefix;  // on_error and the log
  const char* failure_prefix;    // the result's text
};

constexpr Member kMembers[] = {
    {"subscribe", "註冊商品", true, "subscribe exchange", "subscribe_tradebidoffer -Exception ", "註冊商品發生失敗 "},
    {"unsubscribe", "反註冊商品", false, "unsubscribe_ exchange", "unsubscribe_tradebidoffer -Exception ",
     "反註冊發生失敗 "},
};

py::tuple run(py::handle self, const Member& m, const ContractTexts& c) {
  // Declared texts: anything else is the caller's mistake, raised at once.
  const std::pair<const char*, py::handle> texts[] = {
      {"exchange", c.exchange}, {"symbol", c.symbol}, {"ym", c.ym}, {"cp", c.cp}, {"strike", c.strike}};
  for (const auto& [name, value] : texts) vs::require_exact(value, &PyUnicode_Type, name);
  return vs::guarded_operation([&]() -> py::tuple {
      if (disabled(self)) return tape::refusal(self, message_text("MSG011"));
      refuse_control_characters(c);
      py::object line = request_line(m.label, c);
      client::log(self, line + py::str("begin"));
      py::object registry = self.attr("subscribes");
      if (m.subscribe) {
        if (tape::registry_full(self, registry, "ovtpae_max_reg_counts")) {
          return tape::refusal(self, message_text("MSG013"));
        }
        if (vs::equals_false(module_global(self, "Common").attr("check_symbol")(c.exchange, c.symbol))) {
          return py::make_tuple(false, "商品不存在");
        }
      }
      py::object contract = module_global(self, "FContract")(c.exchange, c.symbol, c.ym, c.strike, c.cp, 0, 0);
      client::send(self, contract_frame(self, m.subscribe ? "FREG_ITEM" : "FUNREG_ITEM", c));
      tape::book(registry, contract, m.subscribe);
      client::log(self, line + py::str(" finished"));
      return py::make_tuple(true, "");
    }, [&](py::error_already_set& error) {
    return tape::failed_call(self, error, m.exception_prefix, m.failure_prefix);
  });
}

}  // namespace

void register_again(py::handle self) {
  for (py::handle entry : client::snapshot(self.attr("subscribes"))) {
    // Kept alive here: the contract texts below only borrow them.
    py::object texts[] = {entry.attr("exchage"), entry.attr("symbol"), entry.attr("ym"), entry.attr("cp"),
                          entry.attr("strike")};
    // Only a contract that a subscription would accept goes out again.
    bool sendable = true;
    for (const py::object& text : texts) sendable = sendable && !client::has_control_character(text);
    if (!sendable) continue;
    client::send(self, contract_frame(self, "FREG_ITEM", ContractTexts{texts[0], texts[1], texts[2], texts[3], texts[4]}));
  }
}

void bind_subscriptions(py::object cls) {
  for (const Member& m : kMembers) {
    client::method(
        cls, m.name,
        [&m](py::handle self, py::handle exchange, py::handle symbol, py::handle ym, py::handle cp,
             py::handle strike) { return run(self, m, ContractTexts{exchange, symbol, ym, cp, strike}); },
        py::arg("exchange"), py::arg("symbol"), py::arg("ym"), py::arg("cp"), py::arg("strike"), m.doc);
  }
}

}  // namespace velmora::ovtape
