// The link's connection events, the guard of the script's connection
// callbacks, and close().
#include "ovtape.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::ovtape {

namespace {

namespace tape = velmora::support::tape;

void forget_subscriptions(py::handle self) { self.attr("subscribes") = py::list(); }

void close(py::handle self) { tape::close(self, kinds(), &forget_subscriptions); }

}  // namespace

void bind_events(py::object cls) {
  // The link's errors are reported under the message handler's label.
  tape::bind_events(cls, &register_again, {"wirelink_on_message -Exception ", true}, &close);
}

}  // namespace velmora::ovtape
