// Frames of the order service: the connection confirmation (sequence prefix,
// report subscriptions) and the order reports, fills and refusals that reach
// the script's on_reply and on_match as the order logic's live records.
#include "hmdeal.hpp"
#include "support/order_client.hpp"

namespace hmdeal {

namespace {

namespace oc = velmora::support::order_client;

constexpr char kHeadConnected = '\x02';
constexpr char kHeadMessage = '\x30';

// A script callback with one argument, when it is set.
void deliver(py::handle self, const char* name, py::handle value) {
  py::object callback = py::getattr(self, N(name));
  if (!callback.is_none()) vs::call(callback, {value});
}

// A record is the user's when accounts.get finds its investoracno. handle_report drops other
// reports and fills without a callback.
bool is_users_account(py::handle self, py::handle record) {
  py::object accounts = self.attr(N("_usersettings")).attr(N("accounts"));
  return !accounts.attr(N("get"))(record.attr(N("investoracno"))).is_none();
}

// The first five characters of the sequence are set as the logic's begin sequence before the
// reports are subscribed to, so the value is in place when they start to come.
void confirm_connection(py::handle self, const oc::ServiceFrame& frame) {
  py::object logic = self.attr(N("_replylogic"));
  py::str seq = frame.seq();
  logic.attr(N("set_beginseq"))(seq[py::slice(0, 5, 1)]);
  oc::subscribe_reports(self, logic);
}

void handle_report(py::handle self, const oc::ServiceFrame& frame) {
  py::list fields = frame.fields();
  // Logged before the function is compared, so a frame with an unknown function still leaves a
  // line, though nothing else happens to it.
  client::log(self, concat({text("wirelink_on_message -function "), py::repr(frame.function_bytes()),
                            text(" reply "), py::repr(fields)}));
  py::str function = frame.function();
  py::object logic = self.attr(N("_replylogic"));
  py::object rules = global("Hmrules");
  py::object spec = global("ServiceSpec");
  if (function.equal(spec.attr(N("HMDEAL_RERLY")))) {
    // Parsing has to come before the account check, which reads the account number from the parsed
    // record.
    py::object record = logic.attr(N("parse_reply"))(rules.attr(N("Response300"))(fields), frame.seq());
    if (!is_users_account(self, record)) return;
    deliver(self, "on_reply", record);
  } else if (function.equal(spec.attr(N("HMDEAL_MATCH")))) {
    py::object result = logic.attr(N("parse_match"))(rules.attr(N("Response301"))(fields), frame.seq());
    if (result.is_none()) return;
    py::object order = result[py::int_(0)];
    py::object fill = result[py::int_(1)];
    if (!is_users_account(self, order)) return;
    // One fill makes two callbacks, the order first, so on_match runs after the script has seen
    // the order's new state.
    deliver(self, "on_reply", order);
    deliver(self, "on_match", fill);
  } else if (function.equal(spec.attr(N("HMDEAL_ORDER")))) {
    py::str code = frame.return_code();
    // Code "0", blanks aside, calls nothing here; any other code becomes a record through
    // parse_error and reaches on_reply.
    if (oc::stripped_equals(code, "0")) return;
    py::object record =
        logic.attr(N("parse_error"))(code, fields[py::int_(0)], frame.seq().attr(N("strip"))());
    deliver(self, "on_reply", record);
  }
}

}  // namespace

// An ordinary exception, also one raised by the script's on_reply or on_match, is reported and
// logged and ends only this frame; any other is rethrown. A frame with a different head byte is
// passed over silently.
void on_message(py::handle self, py::handle message) {
  try {
    vs::as_python_error([&] {
      const oc::ServiceFrame frame(message);
      if (frame.head() == kHeadConnected) {
        confirm_connection(self, frame);
      } else if (frame.head() == kHeadMessage) {
        handle_report(self, frame);
      }
    });
  } catch (py::error_already_set& error) {
    if (!vs::is_ordinary(error)) throw;
    py::str failure = concat({text("wirelink_on_message -Exception "), vs::error_text(error)});
    client::report(self, failure);
    client::log(self, failure);
  }
}

}  // namespace hmdeal
