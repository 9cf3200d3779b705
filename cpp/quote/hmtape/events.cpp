// The link's connection events, the guard of the script's connection
// callbacks, and close().
#include "hmtape.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::hmtape {

namespace {

namespace tape = velmora::support::tape;

void close(py::handle self) { tape::close(self, kinds(), &clear_subscriptions); }

}  // namespace

void bind_events(py::object cls) {
  tape::bind_events(cls, &register_again, {"wirelink_on_connected -Exception ", false}, &close);
}

}  // namespace velmora::hmtape
