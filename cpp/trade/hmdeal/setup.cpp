// Set-up, servers and close of the order client.
#include "hmdeal.hpp"

namespace hmdeal {

namespace {

// Carries a client from blank attributes through start, connection and change of server to close.
// init() leaves _usersettings at None, so the settings must be assigned before start(), which
// reads them to open the log, the link, the limiter and the web client. The _enabled flag, taken
// from the settings, then decides whether connecting and the server queries go ahead. Host and
// port live on the link, which is where connect() and get_current_server() read them.
constexpr const char* kNotAllowedToConnect = "不允許連線";
constexpr const char* kNoSuchServer = "不存在主機名稱";

// The refusal of the server queries on a disabled client.
py::object refuse_server_query(py::handle self) {
  // The caller gets the pair (False, text) where it would otherwise get (host, port) or the server
  // list, so a script has to test the first element before using the result.
  py::str refusal = message("MSG011");
  client::report(self, refusal);
  return py::make_tuple(false, refusal);
}

}  // namespace

void init(py::handle self) {
  self.attr(N("_usersettings")) = py::none();
  self.attr(N("_wirelink")) = py::none();
  self.attr(N("logger")) = py::none();
  self.attr(N("_enabled")) = false;
  for (const char* name : {"on_error", "on_connected", "on_disonnected", "on_reply", "on_match"}) {
    py::setattr(self, name, py::none());
  }
  // start() does not replace this object, so the order indexes it holds last as long as the client
  // does.
  self.attr(N("_replylogic")) = global("Hmrules")();
  self.attr(N("last_disconnect_seconds")) = 0;
  self.attr(N("last_disconnect_status")) = false;
}

void start(py::handle self) {
  py::object settings = self.attr(N("_usersettings"));
  client::open_log(self, "hmdeal.txt");
  py::object spec = global("ServiceSpec");
  py::object raw = global("Raw");
  py::set heads;
  heads.add(raw.attr(N("HEAD_CONNECTED")));
  heads.add(raw.attr(N("HEAD_VIPMSG")));
  py::object link = client::open_link(self, settings.attr(N("hmdeal_default_serverip")),
                                      settings.attr(N("hmdeal_default_serverport")), spec.attr(N("alive"))(), heads);
  // The gates test `== False`: a setting of 0 disables the client as False does, while None does
  // not equal False and lets it through.
  self.attr(N("_enabled")) = settings.attr(N("auth_hmdeal"));
  self.attr(N("_limmiter")) = global("Limiter")(settings.attr(N("hmdeal_limit_counts")), 1000);
  self.attr(N("weblink")) = global("Weblink")(settings.attr(N("url")), "");
  if (equals_false(self.attr(N("_enabled")))) return;
  if (link.attr(N("host")).is_none()) {
    client::report(self, text(kNotAllowedToConnect));
    client::log(self, text(kNotAllowedToConnect));
    return;
  }
  connect(self);
  // Follows connect() because reports may already be arriving; the reload merges them into its
  // maps. An ordinary failure in it is reported and yields 0, so start() still completes.
  reload_working_orders(self);
}

void connect(py::handle self) {
  if (equals_false(self.attr(N("_enabled")))) return;
  py::object link = self.attr(N("_wirelink"));
  client::log(self, concat({text("connecting to server "), text_of(link.attr(N("host"))), text(" "),
                            text_of(link.attr(N("port")))}));
  link.attr(N("connect"))();
}

py::object get_current_server(py::handle self) {
  if (equals_false(self.attr(N("_enabled")))) return refuse_server_query(self);
  py::object link = self.attr(N("_wirelink"));
  return py::make_tuple(link.attr(N("host")), link.attr(N("port")));
}

py::object get_server_list(py::handle self) {
  if (equals_false(self.attr(N("_enabled")))) return refuse_server_query(self);
  return self.attr(N("_usersettings")).attr(N("hmdeal_server_list"));
}

// Returns None on a disabled client, False for an unknown name and True once connect() has
// returned, whose outcome is not examined. A test for falsehood alone cannot tell the first two
// apart.
py::object set_sever_by_name(py::handle self, py::handle servername) {
  client::log(self, concat({text("set_severbyname "), text_of(servername), text(" begin")}));
  if (equals_false(self.attr(N("_enabled")))) {
    client::report(self, text(kNotAllowedToConnect));
    return py::none();
  }
  py::object server = self.attr(N("_usersettings")).attr(N("hmdeal_server_list")).attr(N("get"))(servername);
  if (server.is_none()) {
    client::report(self, text(kNoSuchServer));
    return py::bool_(false);
  }
  py::object link = self.attr(N("_wirelink"));
  link.attr(N("host")) = server.attr(N("ip"));
  link.attr(N("port")) = server.attr(N("port"));
  connect(self);
  client::log(self, text("set_severbyname OK"));
  return py::bool_(true);
}

// The link stops before the settings go: none of its handlers may run on a
// client whose settings are gone (a report would be lost to a failure).
void close(py::handle self) {
  // Cleared first so that connect() and the server queries turn away before they touch settings
  // that are about to become None.
  self.attr(N("_enabled")) = false;
  client::stop_link(self);
  self.attr(N("_usersettings")) = py::none();
  client::close_log(self);
}

}  // namespace hmdeal
