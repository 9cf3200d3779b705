// Set-up, connection and server choice.
#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::hmtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;
namespace vs = velmora::support;

void init(py::handle self) {
  tape::init_link_state(self);
  self.attr("on_error") = py::none();
  tape::init_answers(self, kinds());
  for (const KindInfo& info : kinds()) py::setattr(self, info.registry, py::list());
  tape::init_throttle(self);
}

py::object refuse_disabled(py::handle self) { return tape::refusal(self, message_text("MSG011")); }

void connect(py::handle self) {
  if (disabled(self)) return;
  tape::connect(self);
}

void start(py::handle self) {
  py::object link = tape::open_tape_link(self, "hmtape.txt", "hmtape_default_serverip", "hmtape_default_serverport",
                                         "HEAD_REAL", "HEAD_QUERY");
  py::object settings = self.attr("_usersettings");
  self.attr("_enabled") = settings.attr("auth_hmtape");
  if (disabled(self)) return;
  py::object host = link.attr("host");
  if (host.is_none() || !vs::truthy(host)) {
    py::str text("不允許連線");
    client::report(self, text);
    client::log(self, text);
    return;
  }
  self.attr("technicalanalysisclient") = global(self, "Weblink")(settings.attr("technical_analysis_ip"), "/Bar");
  connect(self);
}

py::object get_current_server(py::handle self) {
  if (disabled(self)) return refuse_disabled(self);
  return tape::current_server(self);
}

py::object get_server_list(py::handle self) {
  if (disabled(self)) return refuse_disabled(self);
  return self.attr("_usersettings").attr("hmtape_server_list");
}

py::object set_sever_by_name(py::handle self, py::handle servername) {
  if (disabled(self)) return refuse_disabled(self);
  client::log(self, py::str("set_severbyname ") + py::reinterpret_borrow<py::object>(servername) + py::str(" begin"));
  py::object server = self.attr("_usersettings").attr("hmtape_server_list").attr("get")(servername);
  if (server.is_none()) {
    py::str text("查無主機");
    client::report(self, text);
    return py::make_tuple(false, text);
  }
  tape::switch_server(self, server, &connect);
  return py::make_tuple(true, "");
}

}  // namespace

void bind_setup(py::object cls) {
  client::method(cls, "__init__", &init);
  client::method(cls, "start", &start);
  client::method(cls, "_connect", &connect);
  client::method(cls, "get_current_server", &get_current_server, "目前連結主機");
  client::method(cls, "get_server_list", &get_server_list, "透過可連結主機");
  client::method(cls, "set_sever_by_name", &set_sever_by_name, py::arg("servername"), "透過主機名稱切換連結主機");
}

}  // namespace velmora::hmtape
