// probeclient: a minimal TCP client built only from the shared client
// helpers, for the tests of those helpers and of the facade's client
// wiring. Never installed.
//
// Probe.start() connects to settings.probe_host:probe_port when both are
// set; on every connection it sends a registration frame (head 0x20) per
// entry of `subscribes`; pushed frames (head 0x23) go to `on_push`; answers
// (head 0x24, body "<item>|<value>") go to `answers`, which `query(item)`
// waits on.
#include <pybind11/pybind11.h>

#include <chrono>

#include "support/clients/client.hpp"
#include "support/python/gil.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace client = velmora::support::client;

namespace {

py::bytes frame(unsigned char head, const std::string& body) {
  std::string bytes(50, ' ');
  bytes[0] = static_cast<char>(head);
  bytes[48] = static_cast<char>((body.size() >> 8) & 0xFF);
  bytes[49] = static_cast<char>(body.size() & 0xFF);
  return py::bytes(bytes + body + "\n");
}

void init(py::handle self) {
  self.attr("_usersettings") = py::none();
  self.attr("_wirelink") = py::none();
  self.attr("logger") = py::none();
  self.attr("_enabled") = false;
  self.attr("on_error") = py::none();
  self.attr("answers") = py::module_::import("queue").attr("Queue")();
  self.attr("subscribes") = py::list();
  self.attr("last_disconnect_seconds") = 0;
  self.attr("last_disconnect_status") = false;
  self.attr("timeoutinterval") = 30;
}

void start(py::handle self) {
  client::open_log(self, "probe.txt");
  py::object settings = self.attr("_usersettings");
  py::object host = py::getattr(settings, "probe_host", py::none());
  py::object port = py::getattr(settings, "probe_port", py::none());
  py::set heads;
  heads.add(py::bytes("\x23", 1));
  heads.add(py::bytes("\x24", 1));
  client::open_link(self, host, port, py::none(), heads);
  self.attr("_enabled") = true;
  if (host.is_none()) return;
  client::log(self, py::str("connecting to server ") + py::str(host));
  self.attr("_wirelink").attr("connect")();
}

void on_connected(py::handle self, py::handle event) {
  client::log(self, event);
  client::throttle_rearm(self);
  for (py::handle item : client::snapshot(self.attr("subscribes"))) {
    client::send(self, frame(0x20, item.cast<std::string>()));
  }
  client::callback(self, py::getattr(self, "on_connected", py::none()));
}

void on_disconnected(py::handle self, py::handle event) {
  client::log(self, event);
  client::throttle_start_clock(self);
  if (client::throttle_open(self)) {
    client::report(self, py::str("disconnected"));
    client::throttle_reported(self);
  }
  client::callback(self, py::getattr(self, "on_disonnected", py::none()));
}

void on_error(py::handle self, py::handle error) {
  if (client::throttle_open(self)) {
    client::report(self, py::str("probe -Exception ") + py::str(error));
  }
  client::log(self, error);
}

void on_message(py::handle self, py::bytes message) {
  std::string bytes = message;
  const std::string body = bytes.substr(50, bytes.size() - 51);
  if (bytes[0] == 0x24) {
    self.attr("answers").attr("put")(py::str(body));
    return;
  }
  PyObject* arg = py::str(body).release().ptr();
  py::object owned = py::reinterpret_steal<py::object>(arg);
  client::callback(self, py::getattr(self, "on_push", py::none()), &arg, 1);
}

py::object query(py::handle self, py::str item, double timeout) {
  if (client::has_control_character(item)) return py::make_tuple(false, "refused");
  const std::string wanted = item.cast<std::string>() + "|";
  py::object answer = client::ask(
      self, py::str("answers"), self.attr("answers"),
      [&] { client::send(self, frame(0x24, item.cast<std::string>())); },
      [&](py::handle got) { return got.cast<std::string>().rfind(wanted, 0) == 0; }, timeout);
  if (answer.is_none()) return py::make_tuple(false, "timeout");
  return py::make_tuple(true, answer);
}

void close_probe(py::handle self) {
  self.attr("_enabled") = false;
  client::stop_link(self);
  client::drain(self.attr("answers"));
  self.attr("subscribes") = py::list();
  self.attr("_usersettings") = py::none();
  client::close_log(self);
}

// Seconds to call `callback()` with no argument `count` times from native
// code: the floor of any native-to-Python hop.
double time_floor(py::handle callback, long count) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    PyObject* result = velmora::support::call_python(callback.ptr(), nullptr, 0);
    if (!result) throw py::error_already_set();
    Py_DECREF(result);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for `count` deliveries of `frame` as the link makes them: a new
// bytes object per frame handed to `handler` (a client's bound method).
double time_hop(py::handle handler, py::bytes frame, long count) {
  const std::string bytes = frame;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    PyObject* message = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (!message) throw py::error_already_set();
    PyObject* result = velmora::support::call_python(handler.ptr(), &message, 1);
    Py_DECREF(message);
    if (!result) throw py::error_already_set();
    Py_DECREF(result);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

PYBIND11_MODULE(probeclient, m) {
  velmora::support::install_error_translation(m);
  m.attr("BackgroundLogger") = py::module_::import("velmora.core.logger").attr("BackgroundLogger");
  m.attr("Wirelink") = py::module_::import("velmora.core.wirelink").attr("Wirelink");
  py::object cls = client::declare(m, "Probe", {"on_connected", "on_disonnected", "on_push"},
                                   "A minimal client for the tests of the shared client helpers.");
  client::method(cls, "__init__", &init);
  client::method(cls, "start", &start);
  client::method(cls, "_wirelink_on_connected", &on_connected, py::arg("error"));
  client::method(cls, "_wirelink_on_disconnected", &on_disconnected, py::arg("error"));
  client::method(cls, "_wirelink_on_alive", [](py::handle self, py::handle event) { client::log(self, event); },
                 py::arg("error"));
  client::method(cls, "_wirelink_on_message", &on_message, py::arg("message"));
  client::method(cls, "_wirelink_on_error", &on_error, py::arg("error"));
  client::method(cls, "query", &query, py::arg("item"), py::arg("timeout") = 5.0);
  client::method(cls, "close", &close_probe);
  // A handler that only takes the frame's bytes: the dispatch into native code.
  client::method(cls, "_sink", [](py::handle self, py::bytes message) {
    return static_cast<Py_ssize_t>(PyBytes_GET_SIZE(message.ptr()));
  }, py::arg("message"));
  m.def("time_floor", &time_floor, py::arg("callback"), py::arg("count"));
  m.def("time_hop", &time_hop, py::arg("handler"), py::arg("frame"), py::arg("count"));
  client::method(cls, "scrub", [](py::handle self, py::handle text) { return client::scrub(self, text); });
  // The two roads of a line holding a value's repr: a copy of the value
  // queued, or the text made here.
  client::method(cls, "log_snapshot", [](py::handle self, py::handle prefix, py::handle value, py::handle suffix) {
    client::log_snapshot(self, prefix, value, suffix);
  });
  client::method(cls, "log_direct", [](py::handle self, py::handle prefix, py::handle value, py::handle suffix) {
    client::log(self, py::str(prefix) + py::repr(value) + py::str(suffix));
  });
  client::method(cls, "_callback", [](py::handle self, py::handle callback, py::args args) {
    std::vector<PyObject*> items;
    for (py::handle arg : args) items.push_back(arg.ptr());
    client::callback(self, callback, items.data(), items.size());
  });
}
