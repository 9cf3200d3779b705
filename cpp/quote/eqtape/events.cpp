// Eqtape's connection events, on the link's threads: the connecting frame and
// the re-registration after every connection, the outage reports held back
// by the disconnection throttle, and the callback guard `_callback`.
//
// No handler lets an ordinary failure reach the link (shield_link_thread).
#include <vector>

#include "eqtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::eqtape {

namespace {

namespace client = support::client;

// `_callback(slot)` from a link thread: the callback's own failure is
// reported by the guard; a failing on_error is written to the unraisable hook.
void call_script_slot(py::handle self, const char* slot) {
  shield_link_thread("Eqtape.on_error", [&] { client::callback(self, py::getattr(self, slot, py::none())); });
}

bool has_settings(py::handle self) { return !py::getattr(self, "_usersettings", py::none()).is_none(); }

// The registration frames of every subscription, item by item in list order,
// from a snapshot: the script may subscribe meanwhile (its own call sends it).
void register_again(py::handle self) {
  py::dict kinds_by_item = py::getattr(self, "_subscribe_kinds", py::dict());
  std::vector<std::pair<py::object, py::list>> walk;
  for (py::handle item : client::snapshot(self.attr("subscribes"))) {
    py::object kinds = kinds_by_item.attr("get")(item);
    if (kinds.is_none()) continue;  // an entry the script added by hand: no kind known
    walk.emplace_back(py::reinterpret_borrow<py::object>(item), client::snapshot(kinds));
  }
  for (auto& [item, kinds] : walk) {
    for (py::handle name : kinds) {
      const SubscriptionKind* kind = subscription_kind(name.cast<std::string>());
      if (!kind) continue;
      for (int i = 0; i < kind->count; ++i) {
        client::send(self, request_frame(self, "REG_ITEM", kind->codes[i], item));
      }
    }
  }
}

void on_connected(py::handle self, py::handle event) {
  try {
    support::as_python_error([&] {
      client::log(self, event);
      client::throttle_rearm(self);
      py::object spec = client::module_global(self, "EqtapeSpec");
      client::send(self, spec.attr("connecting")(self.attr("_usersettings").attr("userid")));
      register_again(self);
    });
  } catch (py::error_already_set& error) {
    if (!support::is_ordinary(error)) throw;
    report_from_link(self, py::str("wirelink_on_connected -Exception ") + support::error_text(error));
    return;
  }
  call_script_slot(self, "on_connected");
}

void on_disconnected(py::handle self, py::handle event) {
  shield_link_thread("Eqtape._wirelink_on_disconnected", [&] {
    shield_link_thread("Eqtape.logger", [&] { client::log(self, event); });
    client::throttle_start_clock(self);
    if (has_settings(self) && client::throttle_open(self)) {
      shield_link_thread("Eqtape.on_error", [&] { client::report(self, py::str("disconnected")); });
      client::throttle_reported(self);
    }
  });
  call_script_slot(self, "on_disonnected");
}

void on_link_error(py::handle self, py::handle error) {
  shield_link_thread("Eqtape._wirelink_on_error", [&] {
    shield_link_thread("Eqtape.logger", [&] { client::log(self, error); });
    if (has_settings(self) && client::throttle_open(self)) {
      shield_link_thread("Eqtape.on_error", [&] {
        client::report(self, py::str("wirelink_on_message -Exception ") + py::str(error));
      });
    }
  });
}

void on_alive(py::handle self, py::handle event) {
  shield_link_thread("Eqtape.logger", [&] { client::log(self, event); });
}

}  // namespace

void bind_events(py::object cls) {
  client::method(cls, "_wirelink_on_connected", &on_connected, py::arg("error"));
  client::method(cls, "_wirelink_on_disconnected", &on_disconnected, py::arg("error"));
  client::method(cls, "_wirelink_on_alive", &on_alive, py::arg("error"));
  client::method(cls, "_wirelink_on_error", &on_link_error, py::arg("error"));
  client::method(cls, "_callback", &support::tape::guarded_callback, py::doc("引發註冊事件"));
}

}  // namespace velmora::eqtape
