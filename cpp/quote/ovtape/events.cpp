// The link's connection events, the guard of the script's connection
// callbacks, and close().
#include "ovtape.hpp"
#include "support/clients/client.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::ovtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;

void on_connected(py::handle self, py::handle event) { tape::on_connected(self, event, &register_again); }

// The error handler reports under the message handler's label.
void on_error(py::handle self, py::handle error) {
  client::log(self, error);
  if (client::throttle_open(self)) client::report(self, py::str("wirelink_on_message -Exception ") + py::str(error));
}

void forget_subscriptions(py::handle self) { self.attr("subscribes") = py::list(); }

void close(py::handle self) { tape::close(self, kinds(), &forget_subscriptions); }

}  // namespace

void bind_events(py::object cls) {
  tape::bind_events(cls, &on_connected, &on_error);
  client::method(cls, "close", &close);
}

}  // namespace velmora::ovtape
