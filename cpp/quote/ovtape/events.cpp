// The link's connection events, the guard of the script's connection
// callbacks, and close().
#include <vector>

#include "ovtape.hpp"
#include "support/client.hpp"
#include "support/errors.hpp"

namespace velmora::ovtape {

namespace {

namespace client = velmora::support::client;
namespace vs = velmora::support;

constexpr const char* kConnectedFailure = "wirelink_on_connected -Exception ";
// The error handler reports under the message handler's label.
constexpr const char* kLinkFailure = "wirelink_on_message -Exception ";

py::object callback_slot(py::handle self, const char* name) { return py::getattr(self, name, py::none()); }

// After every connect: announce the user, register every subscription again,
// then tell the script. A failure ends the handler; the next connection
// registers everything again.
void on_connected(py::handle self, py::handle event) {
  try {
    vs::as_python_error([&] {
      client::log(self, event);
      client::throttle_rearm(self);
      py::object spec = global(self, "QuoteSpec");
      client::send(self, spec.attr("connecting")(self.attr("_usersettings").attr("userid")));
      register_again(self);
      client::callback(self, callback_slot(self, "on_connected"));
    });
  } catch (py::error_already_set& error) {
    if (!vs::is_ordinary(error)) throw;
    py::str text = py::str(kConnectedFailure) + vs::error_text(error);
    client::report(self, text);
    client::log(self, text);
  }
}

void on_disconnected(py::handle self, py::handle event) {
  client::log(self, event);
  client::throttle_start_clock(self);
  if (client::throttle_open(self)) {
    client::report(self, py::str("disconnected"));
    client::throttle_reported(self);
  }
  client::callback(self, callback_slot(self, "on_disonnected"));
}

void on_error(py::handle self, py::handle error) {
  client::log(self, error);
  if (client::throttle_open(self)) client::report(self, py::str(kLinkFailure) + py::str(error));
}

void guarded_callback(py::handle self, py::handle callback, py::args args) {
  std::vector<PyObject*> items;
  for (py::handle arg : args) items.push_back(arg.ptr());
  client::callback(self, callback, items.data(), items.size());
}

// Disable first, then stop the link (its threads joined: no handler runs
// after this), then drop what the client holds; the log closes last.
void close(py::handle self) {
  self.attr("_enabled") = false;
  client::stop_link(self);
  for (const KindInfo& info : kinds()) {
    if (PyObject_SetAttr(self.ptr(), info.slot, Py_None) != 0) throw py::error_already_set();
  }
  self.attr("subscribes") = py::list();
  self.attr("_usersettings") = py::none();
  // An answer that arrived after its query gave up must not answer the next
  // session's first query.
  for (const KindInfo& info : kinds()) client::drain(py::reinterpret_borrow<py::object>(self).attr(info.queue));
  client::close_log(self);
}

}  // namespace

void bind_events(py::object cls) {
  client::method(cls, "_wirelink_on_connected", &on_connected, py::arg("error"));
  client::method(cls, "_wirelink_on_disconnected", &on_disconnected, py::arg("error"));
  client::method(cls, "_wirelink_on_alive", [](py::handle self, py::handle event) { client::log(self, event); },
                 py::arg("error"));
  client::method(cls, "_wirelink_on_error", &on_error, py::arg("error"));
  client::method(cls, "_callback", &guarded_callback, py::arg("callback"));
  client::method(cls, "close", &close);
}

}  // namespace velmora::ovtape
