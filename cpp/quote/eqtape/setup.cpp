// Eqtape's set-up: the constructor, start and connection, the server
// operations, the read-out of the subscriptions, and close.
#include "eqtape.hpp"

#include "support/clients/client.hpp"
#include "support/wire/codecs.hpp"
#include "support/python/errors.hpp"
#include "support/python/gil.hpp"

namespace velmora::eqtape {

namespace {

namespace client = support::client;

const char* const kQueues[] = {"base_data_queue", "otc_base_data_queue", "tick_data_queue",
                               "tick_data_open_close_queue", "index_data_queue"};

void construct_client(py::handle self) {
  self.attr("_usersettings") = py::none();
  self.attr("_wirelink") = py::none();
  self.attr("logger") = py::none();
  self.attr("_enabled") = false;
  for (const char* slot : {"on_error", "on_connected", "on_disonnected", "on_base_data", "on_tick_data",
                           "on_tick_data_open_close", "on_index_data", "on_otc_base_data",
                           "on_otc_tick_data", "on_otc_tick_data_open_close", "on_otc_index_data"}) {
    self.attr(slot) = py::none();
  }
  py::object queue_class = client::module_global(self, "queue").attr("Queue");
  for (const char* queue : kQueues) self.attr(queue) = queue_class();
  self.attr("subscribes") = py::list();
  self.attr("timeoutinterval") = 30;
  self.attr("last_disconnect_seconds") = 0;
  self.attr("last_disconnect_status") = false;
  // The kinds under which each entry of `subscribes` was subscribed, which
  // the re-registration after a reconnect sends again.
  self.attr("_subscribe_kinds") = py::dict();
}

// Reports `text` to on_error when it is set (a failure of on_error leaves to the caller).
void refuse_call(py::handle self, py::handle text) { client::report(self, text); }

py::object refusal_pair(py::handle self) {
  py::object text = message_text(self, "MSG011");
  refuse_call(self, text);
  return py::make_tuple(false, text);
}

void connect_link(py::handle self) {
  if (disabled(self)) return;
  py::object link = self.attr("_wirelink");
  client::log(self, py::str("connecting to server ") + py::str(link.attr("host")) + py::str(" ") +
                        py::str(link.attr("port")));
  link.attr("connect")();
}

void start_client(py::handle self) {
  client::open_log(self, "eqtape.txt");
  // The Big5 mapping is read from the codec once per process (some tens of
  // milliseconds): here, rather than on the receive thread at the first
  // frame with Chinese text.
  support::big5_valid({});
  py::object spec = client::module_global(self, "EqtapeSpec");
  py::object heartbeat = spec.attr("alive")("API");
  py::object settings = self.attr("_usersettings");
  py::set heads;
  heads.add(spec.attr("HEAD_REAL"));
  heads.add(spec.attr("HEAD_REPLY"));
  // A link left by an earlier start() is closed here first: one live link.
  py::object link = client::open_link(self, settings.attr("eqtape_default_serverip"),
                                      settings.attr("eqtape_default_serverport"), heartbeat, heads);
  self.attr("_enabled") = settings.attr("auth_eqtape");
  if (disabled(self)) return;
  if (link.attr("host").is_none()) {
    py::str text("不允許連線");
    refuse_call(self, text);
    client::log(self, text);
    return;
  }
  connect_link(self);
}

py::object get_current_server(py::handle self) {
  if (disabled(self)) return refusal_pair(self);
  py::object link = self.attr("_wirelink");
  return py::make_tuple(link.attr("host"), link.attr("port"));
}

py::object get_server_list(py::handle self) {
  if (disabled(self)) return refusal_pair(self);
  return self.attr("_usersettings").attr("eqtape_server_list");
}

py::object set_sever_by_name(py::handle self, py::object servername) {
  py::object begin = py::reinterpret_steal<py::object>(
      PyNumber_Add(py::str("set_severbyname ").ptr(), servername.ptr()));
  if (!begin) throw py::error_already_set();
  client::log(self, begin + py::str(" begin"));
  if (disabled(self)) {
    refuse_call(self, message_text(self, "MSG011"));
    return py::none();
  }
  py::object servers = self.attr("_usersettings").attr("eqtape_server_list");
  const int known = PySequence_Contains(servers.ptr(), servername.ptr());
  if (known < 0) throw py::error_already_set();
  if (!known) {
    refuse_call(self, py::str("查無主機"));
    return py::bool_(false);
  }
  py::object server = servers[servername];
  py::object link = self.attr("_wirelink");
  link.attr("host") = server.attr("ip");
  link.attr("port") = server.attr("port");
  connect_link(self);
  client::log(self, py::str("set_severbyname OK"));
  return py::bool_(true);
}

py::object get_subscribe(py::handle self) {
  if (disabled(self)) return py::none();
  client::log(self, py::str("get_subscribe begin"));
  py::object subscribes = self.attr("subscribes");
  client::log(self, py::str("get_subscribe ") + py::str(py::int_(py::len(subscribes))));
  return subscribes;
}

void close_client(py::handle self) {
  self.attr("_enabled") = false;
  // The link's threads are joined before anything they read goes away, so no
  // handler meets a client without settings or registrations.
  client::stop_link(self);
  self.attr("subscribes") = py::list();
  self.attr("_subscribe_kinds") = py::dict();
  self.attr("_usersettings") = py::none();
  client::close_log(self);
}

}  // namespace

void bind_setup(py::object cls) {
  client::method(cls, "__init__", &construct_client);
  client::method(cls, "start", &start_client);
  client::method(cls, "_connect", &connect_link);
  client::method(cls, "get_current_server", &get_current_server, py::doc("目前連結主機"));
  client::method(cls, "get_server_list", &get_server_list, py::doc("透過可連結主機"));
  client::method(cls, "set_sever_by_name", &set_sever_by_name, py::arg("servername"),
                 py::doc("透過主機名稱切換連結主機"));
  client::method(cls, "get_subscribe", &get_subscribe, py::doc("查詢已註冊商品"));
}

void bind_close(py::object cls) { client::method(cls, "close", &close_client, py::doc("關閉物件")); }

}  // namespace velmora::eqtape
