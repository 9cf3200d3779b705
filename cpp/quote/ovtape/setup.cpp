// Set-up, connection and server choice, and the subscription getter.
#include "ovtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::ovtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;
namespace vs = velmora::support;

constexpr const char* kCallbackNames[] = {"on_error", "on_connected", "on_disonnected"};

void init(py::handle self) {
  tape::init_link_state(self);
  for (const char* name : kCallbackNames) py::setattr(self, name, py::none());
  // Each data callback must exist, even as None: a push looks the attribute up by this interned
  // name, builds no record when it finds None, and raises when the attribute is missing.
  for (const KindInfo& info : kinds()) py::setattr(self, info.callback_name, py::none());
  tape::init_answers(self, kinds());
  self.attr("subscribes") = py::list();
  tape::init_throttle(self);
}

// Tests truthiness, whereas disabled() compares with False. With _enabled set to None, this
// returns false while disabled() does not hold either.
bool enabled(py::handle self) { return vs::truthy(self.attr("_enabled")); }

// Returns without a report or an exception when the client is not enabled.
void connect(py::handle self) {
  if (!enabled(self)) return;
  tape::connect(self);
}

// The entries are positional and mostly plain strings, so two swapped texts would still compile.
const tape::StartPlan kStart{
    "ovtape.txt", "ovtape_default_serverip", "ovtape_default_serverport", "FHEAD_REAL", "FHEAD_QUERY",
    "auth_ovtape", "/Bar_fmarket", false,
};

void start(py::handle self) { tape::start(self, kStart, &enabled, &connect); }

// A disabled client refuses the two getters also when on_error is None.
py::object refuse_disabled(py::handle self) { return tape::refusal(self, message_text("MSG011")); }

py::object get_current_server(py::handle self) {
  if (!enabled(self)) return refuse_disabled(self);
  return tape::current_server(self);
}

py::object get_server_list(py::handle self) {
  if (!enabled(self)) return refuse_disabled(self);
  return self.attr("_usersettings").attr("ovtape_server_list");
}

// Gives three results: None when the client is not enabled, False for an unknown name, and True
// once switch_server has returned without raising.
py::object set_sever_by_name(py::handle self, py::handle servername) {
  client::log(self, py::str("set_severbyname ") + py::str(servername) + py::str(" begin"));
  if (!enabled(self)) {
    client::report(self, message_text("MSG011"));
    return py::none();
  }
  py::object servers = self.attr("_usersettings").attr("ovtape_server_list");
  // Checking membership first turns an unknown name into a report and False instead of a lookup
  // error; -1 means the check itself raised, and that Python exception is passed on.
  const int known = PySequence_Contains(servers.ptr(), servername.ptr());
  if (known < 0) throw py::error_already_set();
  if (!known) {
    client::report(self, py::str("查無主機"));
    return py::bool_(false);
  }
  py::object server = servers[servername];
  tape::switch_server(self, server, &connect);
  return py::bool_(true);
}

// Unlike the two server getters, this gives a silent None when not enabled. Otherwise the caller
// receives the live registry, not a copy, so edits to it change what register_again sends after
// the next connect.
py::object get_subscribe(py::handle self) {
  if (!enabled(self)) return py::none();
  py::object registry = self.attr("subscribes");
  client::log(self, py::str("get_subscribe begin"));
  client::log(self, py::str("get_subscribe ") + py::str(py::int_(py::len(registry))));
  return registry;
}

}  // namespace

void bind_setup(py::object cls) {
  tape::bind_setup(cls, {&init, &start, &connect, &get_current_server, &get_server_list, &set_sever_by_name});
  client::method(cls, "get_subscribe", &get_subscribe, "查詢已註冊商品");
}

}  // namespace velmora::ovtape
