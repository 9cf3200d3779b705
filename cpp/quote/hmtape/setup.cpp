// Set-up, connection and server choice.
#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::hmtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;

// Needs the interned names of init_kinds, since both the answer slots and the registries are
// stored under them.
void init(py::handle self) {
  tape::init_link_state(self);
  self.attr("on_error") = py::none();
  tape::init_answers(self, kinds());
  // Each kind gets a list of its own on each instance, from i020_subscribes to i072_subscribes, so
  // clients do not share subscriptions.
  for (const KindInfo& info : kinds()) py::setattr(self, info.registry, py::list());
  tape::init_throttle(self);
}

py::object refuse_disabled(py::handle self) { return tape::refusal(self, message_text("MSG011")); }

// Returns silently when disabled. It is also the function handed to start and switch_server, so
// the permission is tested again whenever they call it.
void connect(py::handle self) {
  if (disabled(self)) return;
  tape::connect(self);
}

const tape::StartPlan kStart{
    "hmtape.txt", "hmtape_default_serverip", "hmtape_default_serverport", "HEAD_REAL", "HEAD_QUERY",
    "auth_hmtape", "/Bar", true,
};

bool enabled(py::handle self) { return !disabled(self); }

void start(py::handle self) { tape::start(self, kStart, &enabled, &connect); }

py::object get_current_server(py::handle self) {
  if (disabled(self)) return refuse_disabled(self);
  return tape::current_server(self);
}

// Hands out the settings attribute itself without copying it here; set_sever_by_name looks names
// up in the same attribute.
py::object get_server_list(py::handle self) {
  if (disabled(self)) return refuse_disabled(self);
  return self.attr("_usersettings").attr("hmtape_server_list");
}

py::object set_sever_by_name(py::handle self, py::handle servername) {
  if (disabled(self)) return refuse_disabled(self);
  client::log(self, py::str("set_severbyname ") + py::reinterpret_borrow<py::object>(servername) + py::str(" begin"));
  // An unknown name gives None and leaves the current server alone.
  py::object server = self.attr("_usersettings").attr("hmtape_server_list").attr("get")(servername);
  if (server.is_none()) {
    py::str text("查無主機");
    client::report(self, text);
    return py::make_tuple(false, text);
  }
  tape::switch_server(self, server, &connect);
  // connect returns nothing, so this pair says that the name was found and the switch did not
  // raise, not that the link is up.
  return py::make_tuple(true, "");
}

}  // namespace

void bind_setup(py::object cls) {
  // The functions are matched by position. init, start and connect share one signature, so the
  // compiler would not notice a swap.
  tape::bind_setup(cls, {&init, &start, &connect, &get_current_server, &get_server_list, &set_sever_by_name});
}

}  // namespace velmora::hmtape
