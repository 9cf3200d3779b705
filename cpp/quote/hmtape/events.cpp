// The link's connection events, the guard of the script's connection
// callbacks, and close().
#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::hmtape {

namespace {

namespace client = velmora::support::client;
namespace tape = velmora::support::tape;

void on_connected(py::handle self, py::handle event) { tape::on_connected(self, event, &register_again); }

void on_error(py::handle self, py::handle error) {
  if (client::throttle_open(self)) client::report(self, py::str("wirelink_on_connected -Exception ") + py::str(error));
  client::log(self, error);
}

void close(py::handle self) { tape::close(self, kinds(), &clear_subscriptions); }

}  // namespace

void bind_events(py::object cls) {
  tape::bind_events(cls, &on_connected, &on_error);
  client::method(cls, "close", &close);
}

}  // namespace velmora::hmtape
