// The facade's life: construction, logout, the seven error forwarders that
// carry each client's failures to the script's one `on_error`, and
// `_callback`, which calls a script callback without letting it raise.
#include <optional>
#include <string>

#include "facade/velmora/facade.hpp"
#include "support/clients/client.hpp"

namespace velmora::facade {

namespace {

void init(py::handle self) {
  self.attr("on_error") = py::none();
  self.attr("login_status_flag") = false;
  self.attr("test_mode") = false;
  self.attr("_usersettings") = py::none();
  self.attr("logger") = py::none();
  self.attr("weblink") = py::none();
  create_clients(self);
  init_session(self);
  py::module_::import("builtins")
      .attr("print")(concat({literal("The package version is "), text(global("__version__"))}));
}

// Closes every client, then the log, then forgets the login and lets go of
// the web connections this thread kept. A client whose
// close() raises does not keep the others open: the first such error is
// raised once everything is closed and the state is cleared. A login under
// way on another thread is waited for (what it started is closed too); a
// logout under way there already does all this.
void logout(py::handle self) {
  const SessionTurn turn(self, SessionWork::logout);
  if (!turn.entered()) return;
  if (truthy(self.attr("login_status_flag"))) log(self, literal("logout"));
  std::optional<py::error_already_set> first_error;
  close_clients(self, "logout", first_error);
  py::object logger = self.attr("logger");
  if (truthy(logger)) {
    try {
      logger.attr("close")();
    } catch (py::error_already_set& error) {
      if (!first_error) first_error.emplace(error);
    }
  }
  self.attr("login_status_flag") = false;
  self.attr("_usersettings") = py::none();
  self.attr("logger") = py::none();
  // The web requests of the session kept their connections open on this
  // thread for the next request; a logged-out script keeps none.
  try {
    py::module_::import("velmora.core.weblink").attr("_release_connections")();
  } catch (py::error_already_set& error) {
    if (!first_error) first_error.emplace(error);
  }
  if (first_error) throw py::error_already_set(*first_error);
}

// Runs on whichever thread the client reports from. `logger` and `on_error`
// are read once, so a logout on another thread cannot pull the log away
// between the test and the write.
void forward(py::handle self, py::handle value, const py::str& prefix) {
  py::object logger = self.attr("logger");
  py::object on_error = self.attr("on_error");
  py::str message = concat({prefix, text(value)});
  if (truthy(logger)) logger.attr("log")(message);
  if (!on_error.is_none()) on_error(message);
}

void call_back(py::handle self, py::handle callback, py::args args) {
  if (callback.is_none() || !truthy(callback)) return;
  try {
    callback(*args);
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;  // KeyboardInterrupt and SystemExit go on
    log(self, concat({literal("_callback "), error_text(error)}));
  }
}

}  // namespace

void declare_facade(py::module_ m, py::object cls) {
  py::object typing = py::module_::import("typing");
  py::dict annotations;
  annotations["login_status_flag"] = py::module_::import("builtins").attr("bool");
  annotations["test_mode"] = py::module_::import("builtins").attr("bool");
  py::object hmdeal = m.attr("Hmdeal");
  annotations["hmdeal"] = hmdeal.is_none() ? py::object(py::str("Hmdeal")) : hmdeal;
  annotations["on_error"] = typing.attr("Optional")[typing.attr("Callable")];
  cls.attr("__annotations__") = annotations;

  velmora::support::client::method(cls, "__init__", &init);
  velmora::support::client::method(cls, "logout", &logout);
  for (const ClientRow& row : kClients) {
    const std::string name = std::string(row.attribute) + "_on_error";
    py::str prefix(name + " ");
    velmora::support::client::method(
        cls, name.c_str(), [prefix](py::handle self, py::handle error) { forward(self, error, prefix); },
        py::arg("error"));
  }
  velmora::support::client::method(cls, "_callback", &call_back, py::arg("callback"));
}

}  // namespace velmora::facade
