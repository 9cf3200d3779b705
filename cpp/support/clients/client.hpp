// What the package's clients share: the five TCP clients (market data,
// orders) and the two web clients. A client is a plain Python class whose
// methods are native and whose state lives in its instance attributes; these
// helpers take the client (`self`) and work on those attributes by their
// common names: `_usersettings`, `_wirelink`, `logger`, `_enabled`,
// `on_error`, `last_disconnect_seconds`, `last_disconnect_status`.
// docs/clients.md tells how a client is put together from them.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "support/python/kit.hpp"
#include "support/python/methods.hpp"

namespace velmora::support::client {
namespace py = pybind11;

// ---- the class --------------------------------------------------------------

// Declares the client class `name` in `m`: a plain class whose listed
// callback slots are None on the class. Methods are added with `method`.
py::object declare(py::module_ m, const char* name, std::initializer_list<const char*> callbacks,
                   const char* doc);
// Adds the native method `name` to the client class, with the signature and
// help text help() shows (support/python/methods.hpp). `__init__` is bound under
// another function name: pybind11 would take a function named so for the
// constructor of one of its own types and treat `self` as one.
template <typename Function, typename... Extra>
void method(py::object cls, const char* name, Function&& function, const Extra&... extra) {
  const bool constructor = std::string_view(name) == "__init__";
  install_method(cls, name,
                 py::cpp_function(std::forward<Function>(function), py::name(constructor ? "init" : name),
                                  py::is_method(cls), extra...));
}

// A global of the module that declares the client's class (the names a
// client module imports, looked up at each use as Python code would). For an
// instance of a script's subclass it is still the client module's global:
// the class that `declare` made is found in the instance's class hierarchy.
// `name` is a string literal (it is interned once, by its address).
py::object module_global(py::handle self, const char* name);

// ---- the log and reports ------------------------------------------------------

// A new BackgroundLogger on "<working directory>/logs" writing `file_name`.
// A log still open from an earlier start() is closed first.
void open_log(py::handle self, const char* file_name);
// Writes `text` to the client's log when it has one, secrets masked. To a
// BackgroundLogger an exact str goes as UTF-8, masked and escaped on the
// logger's thread without the GIL.
void log(py::handle self, py::handle text);
// Writes prefix + repr(value) + suffix to the client's log as `log` does.
// A bytes value, or a list of texts, is copied as its bytes and its repr
// made on the logger's thread without the GIL (support/logs/repr_line.hpp).
// For the values support/logs/repr_text.hpp covers the text is made now as
// UTF-8 and masked on the logger's thread without the GIL; other values
// with a copy (support/logs/repr_snapshot.hpp) have their text made there
// with the GIL; anything else, or a log that is not a BackgroundLogger, is
// logged directly. The line is the one `log` would write now, stamped with
// the time of this call.
void log_snapshot(py::handle self, py::handle prefix, py::handle value, py::handle suffix);
// The same for a prefix given as UTF-8 and no suffix.
void log_repr(py::handle self, std::string_view prefix, py::handle value);
// A line whose text `make` makes on the logger's writer, without the GIL,
// from a copy of `data` (support/logs/deferred_log.hpp): true when the
// line was queued so or there is no log; false (nothing logged) when the
// log cannot take it that way.
bool log_made(py::handle self, std::string_view data, std::size_t (*make)(const char*, std::size_t, char*, std::size_t));
// The same with str(value) in the line: a copy when str(value) is
// repr(value) (its type keeps object's __str__), else the text made now.
void log_snapshot_str(py::handle self, py::handle prefix, py::handle value, py::handle suffix);
// The same for a prefix and a suffix given as UTF-8.
void log_snapshot_str(py::handle self, std::string_view prefix, py::handle value, std::string_view suffix);
// Calls on_error(text) when it is set, secrets masked. An exception raised
// by on_error leaves to the caller.
void report(py::handle self, py::handle text);
// `text` (str() of it) with the settings' secrets masked: the certificate
// password and the service tokens never reach a log line or an error text.
py::str scrub(py::handle self, py::handle text);
// Closes the client's log when it has one.
void close_log(py::handle self);

// `_callback(callback, *args)`: calls the script's callback when it is set;
// an ordinary exception it raises goes to on_error as its text. SystemExit
// and kin leave to the link, which drops the connection and reconnects.
void callback(py::handle self, py::handle callback, PyObject* const* args = nullptr,
              std::size_t count = 0);

// ---- the link ---------------------------------------------------------------------

// A new Wirelink to host:port sending `heartbeat` when idle and delivering the
// frames whose head is in `heads`; its five callbacks are the client's bound
// handlers `_wirelink_on_connected`, `_wirelink_on_disconnected`,
// `_wirelink_on_alive`, `_wirelink_on_message`, `_wirelink_on_error`.
// A link left by an earlier start() is closed first: one live link per client.
// A host holding a control character, or settings whose `intervalSeconds` is
// no number, raise instead (ValueError, TypeError): the start fails.
py::object open_link(py::handle self, py::handle host, py::handle port, py::handle heartbeat,
                     py::handle heads);
// Writes one frame whole on the client's link (without the GIL while it
// writes; never interleaved with another writer's frame). Raises OSError
// when the link is not connected.
void send(py::handle self, py::handle frame);
// obj.<name>(*args) (`name` interned), as call_method does it; a method
// that is its class's function wrapped as an instance method (pybind11's
// methods) is called with obj first, without the bound method made for
// it, while the class looks attributes up the ordinary way and obj's own
// namespace does not hold the name.
py::object call_own_method(py::handle obj, py::handle name, std::initializer_list<py::handle> args = {});
// Closes the client's link when it has one: no reconnection, its threads
// joined, so none of the client's handlers runs after this returns. Called
// before the settings are dropped, so a handler never meets a half-closed client.
void stop_link(py::handle self);

// ---- the disconnection-report throttle ------------------------------------------

// The settings' `intervalSeconds`, which must be a number of seconds: a
// TypeError (ValueError for NaN) names it otherwise. open_link() checks it,
// so a client whose settings hold anything else fails to start.
py::object throttle_interval(py::handle settings);
// Whether a report may go out now: more than the settings' `intervalSeconds`
// since `last_disconnect_seconds`, and no report yet in this outage.
bool throttle_open(py::handle self);
// Starts the outage clock on the first failure ever (a clock of 0).
void throttle_start_clock(py::handle self);
// A report went out: the clock moves to now and the latch closes.
void throttle_reported(py::handle self);
// A connection came back: the latch opens again (the clock stays).
void throttle_rearm(py::handle self);

// ---- queries ------------------------------------------------------------------------

// One question to a service and its answer on `queue`, which the receive
// thread fills. Queries of one `kind` run one at a time; the queue is
// emptied before `send` runs, so a late answer of an earlier query is never
// taken; answers that `matches` refuses (another product's) are dropped
// while time remains. Returns the answer, or None after `timeout` seconds.
py::object ask(py::handle self, py::handle kind, py::handle queue, const std::function<void()>& send,
               const std::function<bool(py::handle)>& matches, double timeout);
// The same, telling a time-out (nullopt) apart from an answer that is None
// (a reply that carried no data).
std::optional<py::object> ask_for(py::handle self, py::handle kind, py::handle queue,
                                  const std::function<void()>& send,
                                  const std::function<bool(py::handle)>& matches, double timeout);
// Empties an answer queue (close(), and before each question).
void drain(py::handle queue);
// Puts an answer on `queue` for a query. While no query waits on the queue
// only the latest `kUnaskedAnswers` are kept: answers nobody asked for (a
// reply after its query gave up, a service that answers unasked) must not
// pile up for the life of the client. A waiting query loses none.
inline constexpr Py_ssize_t kUnaskedAnswers = 8;
void put_answer(py::handle queue, py::handle answer);
// The client's `timeoutinterval` as seconds: a finite, non-negative int or
// float. Anything else raises the interpreter's TypeError or ValueError with
// a plain message, which the query reports through its failure path.
double query_timeout(py::handle self);

// ---- registries and inputs -----------------------------------------------------------

// A copy of a registry to walk while the script may change the original.
py::list snapshot(py::handle registry);
// Whether `text` holds a control character (below 0x20, or 0x7F): such a
// value would cut or forge the fields of a frame, so it is refused before
// anything is registered, booked or sent.
bool has_control_character(py::handle text);

}  // namespace velmora::support::client
