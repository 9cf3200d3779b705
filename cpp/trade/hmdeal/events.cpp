// Connection events of the order link: the user announced on every new
// connection, outages reported at most once per interval.
#include "hmdeal.hpp"

namespace hmdeal {

// The announcement is sent before the script's on_connected runs, so an exception in the script
// cannot hold it back. Ordinary failures of any step are reported and logged here.
void on_connected(py::handle self, py::handle event) {
  try {
    vs::as_python_error([&] {
      client::log(self, event);
      client::throttle_rearm(self);
      py::object userid = self.attr(N("_usersettings")).attr(N("userid"));
      py::object frame = global("ServiceSpec").attr(N("connecting"))(userid.attr(N("encode"))("utf-8"));
      client::send(self, frame);
      client::callback(self, self.attr(N("on_connected")));
    });
  } catch (py::error_already_set& error) {
    if (!vs::is_ordinary(error)) throw;
    py::str failure = concat({text("wirelink_on_connected -Exception "), vs::error_text(error)});
    client::report(self, failure);
    client::log(self, failure);
  }
}

// The clock is started before throttle_open is asked, and throttle_reported follows only a report
// that was made. The log line and the script's callback come with every disconnection, even when
// the report is held back.
void on_disconnected(py::handle self, py::handle event) {
  client::log(self, event);
  client::throttle_start_clock(self);
  if (client::throttle_open(self)) {
    client::report(self, text("disconnected"));
    client::throttle_reported(self);
  }
  client::callback(self, self.attr(N("on_disonnected")));
}

void on_alive(py::handle self, py::handle event) { client::log(self, event); }

// Asks the same throttle as on_disconnected; the log line is written either way.
void on_link_error(py::handle self, py::handle error) {
  client::log(self, error);
  if (client::throttle_open(self)) {
    client::report(self, concat({text("_wirelink_on_error -Exception "), text_of(error)}));
  }
}

}  // namespace hmdeal
