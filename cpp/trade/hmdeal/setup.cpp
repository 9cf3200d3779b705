// Set-up, servers and close of the order client.
#include "hmdeal.hpp"

namespace hmdeal {

namespace {

constexpr const char* kNotAllowedToConnect = "不允許連線";
constexpr const char* kNoSuchServer = "不存在主機名稱";

// The refusal of the server queries on a disabled client.
py::object refuse_server_query(py::handle self) {
  py::str refusal = message("MSG011");
  client::report(self, refusal);
  return py::make_tuple(false, refusal);
}

}  // namespace

void init(py::handle self) {
  self.attr("_usersettings") = py::none();
  self.attr("_wirelink") = py::none();
  self.attr("logger") = py::none();
  self.attr("_enabled") = false;
  for (const char* name : {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"}) {
    py::setattr(self, name, py::none());
  }
  self.attr("_replylogic") = global("Hmrules")();
  self.attr("last_disconnect_seconds") = 0;
  self.attr("last_disconnect_status") = false;
}

void start(py::handle self) {
  py::object settings = self.attr("_usersettings");
  client::open_log(self, "hmdeal.txt");
  py::object spec = global("ServiceSpec");
  py::object raw = global("Raw");
  py::set heads;
  heads.add(raw.attr("HEAD_CONNECTED"));
  heads.add(raw.attr("HEAD_VIPMSG"));
  py::object link = client::open_link(self, settings.attr("hmdeal_default_serverip"),
                                      settings.attr("hmdeal_default_serverport"), spec.attr("alive")(), heads);
  self.attr("_enabled") = settings.attr("auth_hmdeal");
  self.attr("_limmiter") = global("Limiter")(settings.attr("hmdeal_limit_counts"), 1000);
  self.attr("weblink") = global("Weblink")(settings.attr("url"), "");
  if (equals_false(self.attr("_enabled"))) return;
  if (link.attr("host").is_none()) {
    client::report(self, text(kNotAllowedToConnect));
    client::log(self, text(kNotAllowedToConnect));
    return;
  }
  connect(self);
  reload_working_orders(self);
}

void connect(py::handle self) {
  if (equals_false(self.attr("_enabled"))) return;
  py::object link = self.attr("_wirelink");
  client::log(self, concat({text("connecting to server "), text_of(link.attr("host")), text(" "),
                            text_of(link.attr("port"))}));
  link.attr("connect")();
}

py::object get_current_server(py::handle self) {
  if (equals_false(self.attr("_enabled"))) return refuse_server_query(self);
  py::object link = self.attr("_wirelink");
  return py::make_tuple(link.attr("host"), link.attr("port"));
}

py::object get_server_list(py::handle self) {
  if (equals_false(self.attr("_enabled"))) return refuse_server_query(self);
  return self.attr("_usersettings").attr("hmdeal_server_list");
}

py::object set_sever_by_name(py::handle self, py::handle servername) {
  client::log(self, concat({text("set_severbyname "), text_of(servername), text(" begin")}));
  if (equals_false(self.attr("_enabled"))) {
    client::report(self, text(kNotAllowedToConnect));
    return py::none();
  }
  py::object server = self.attr("_usersettings").attr("hmdeal_server_list").attr("get")(servername);
  if (server.is_none()) {
    client::report(self, text(kNoSuchServer));
    return py::bool_(false);
  }
  py::object link = self.attr("_wirelink");
  link.attr("host") = server.attr("ip");
  link.attr("port") = server.attr("port");
  connect(self);
  client::log(self, text("set_severbyname OK"));
  return py::bool_(true);
}

// The link stops before the settings go: none of its handlers may run on a
// client whose settings are gone (a report would be lost to a failure).
void close(py::handle self) {
  self.attr("_enabled") = false;
  client::stop_link(self);
  self.attr("_usersettings") = py::none();
  client::close_log(self);
}

}  // namespace hmdeal
