// Set-up, connection and server choice.
#include "hmtape.hpp"
#include "support/client.hpp"
#include "support/errors.hpp"

namespace velmora::hmtape {

namespace {

namespace client = velmora::support::client;
namespace vs = velmora::support;

void init(py::handle self) {
  self.attr("_usersettings") = py::none();
  self.attr("_wirelink") = py::none();
  self.attr("logger") = py::none();
  self.attr("_enabled") = false;
  self.attr("on_error") = py::none();
  py::object queue_class = py::module_::import("queue").attr("Queue");
  for (const KindInfo& info : kinds()) py::setattr(self, info.queue, queue_class());
  for (const KindInfo& info : kinds()) py::setattr(self, info.slot, py::none());
  for (const KindInfo& info : kinds()) py::setattr(self, info.registry, py::list());
  self.attr("timeoutinterval") = 30;
  self.attr("last_disconnect_seconds") = 0;
  self.attr("last_disconnect_status") = false;
}

py::object refuse_disabled(py::handle self) {
  py::str text = error_text("MSG011");
  client::report(self, text);
  return py::make_tuple(false, text);
}

void connect(py::handle self) {
  if (disabled(self)) return;
  py::object link = self.attr("_wirelink");
  client::log(self, py::str("connecting to server ") + py::str(link.attr("host")) + py::str(" ") +
                        py::str(link.attr("port")));
  link.attr("connect")();
}

void start(py::handle self) {
  client::open_log(self, "hmtape.txt");
  py::object settings = self.attr("_usersettings");
  py::object frames = global(self, "QuoteSpec");
  py::object heartbeat = frames.attr("alive")("API");
  py::set heads;
  heads.add(frames.attr("HEAD_REAL"));
  heads.add(frames.attr("HEAD_QUERY"));
  py::object link = client::open_link(self, settings.attr("hmtape_default_serverip"),
                                      settings.attr("hmtape_default_serverport"), heartbeat, heads);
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
  py::object link = self.attr("_wirelink");
  return py::make_tuple(link.attr("host"), link.attr("port"));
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
  py::object link = self.attr("_wirelink");
  link.attr("host") = server.attr("ip");
  link.attr("port") = server.attr("port");
  // The link's connect() retires the connection that is up: afterwards one
  // connection, to the new server, and one reader serve the client.
  connect(self);
  client::log(self, py::str("set_severbyname OK"));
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
