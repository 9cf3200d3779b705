/*
 * Shared behaviour of client objects whose state lives in Python attributes on self: settings,
 * logger, link, throttle clock and query locks. Text bound for the log or on_error goes through
 * scrub, which masks secrets cached on the object. Opening a log or link first closes the one
 * before it. A query holds a lock for its kind while it empties the queue, sends, and waits for a
 * matching answer until a deadline.
 */
#include "support/client.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include "support/errors.hpp"
#include "support/gil.hpp"
#include "support/guard.hpp"
#include "support/names.hpp"
#include "support/records.hpp"
#include "support/secrets.hpp"

namespace velmora::support::client {

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The secrets of the settings a client holds, kept with the objects they were
// made from so that they are made again only when the settings change.
struct SecretCache {
  // Strong references, so no new object can take an old one's address and pass the identity check
  // in secrets_of.
  py::object settings, password, token;
  Secrets secrets;
};

constexpr const char* kSecretCache = "_secret_cache";

py::object setting_or_none(py::handle settings, const char* literal) {
  if (settings.is_none()) return py::none();
  return py::getattr(settings, name(literal), py::none());
}

// The returned reference points into the capsule held by self, so it is good only until a rebuild
// replaces that attribute.
const Secrets& secrets_of(py::handle self) {
  py::object settings = py::getattr(self, name("_usersettings"), py::none());
  py::object password = setting_or_none(settings, "ca_password");
  py::object token = setting_or_none(settings, "technical_analysis_token");
  py::object held = py::getattr(self, name(kSecretCache), py::none());
  if (!held.is_none()) {
    auto* cache = static_cast<SecretCache*>(PyCapsule_GetPointer(held.ptr(), nullptr));
    // Password and token are compared as well as settings, because they can be reassigned on the
    // same settings object. An equal but distinct object also causes a rebuild.
    if (cache && cache->settings.is(settings) && cache->password.is(password) && cache->token.is(token)) {
      return cache->secrets;
    }
    // PyCapsule_GetPointer sets an exception when the attribute is no matching capsule; it must
    // not stay pending during the calls below.
    PyErr_Clear();
  }
  auto* cache = new SecretCache{settings, password, token, {}};
  cache->secrets.add(password);
  cache->secrets.add(token);
  // From here the capsule owns the cache and deletes it with its last reference. It has no name,
  // matching the nullptr given to PyCapsule_GetPointer.
  py::capsule capsule(cache, [](void* pointer) { delete static_cast<SecretCache*>(pointer); });
  py::setattr(self, kSecretCache, capsule);
  return cache->secrets;
}

py::object bound(py::handle self, const char* name) { return py::getattr(self, name); }

}  // namespace

// ---- the class ------------------------------------------------------------------

py::object declare(py::module_ m, const char* name, std::initializer_list<const char*> callbacks,
                   const char* doc) {
  std::vector<std::pair<std::string, py::object>> members;
  for (const char* slot : callbacks) members.emplace_back(slot, py::none());
  return declare_namespace(m, name, members, doc);
}

py::object module_global(py::handle self, const char* name) {
  // The type of self decides the module, so a subclass defined elsewhere finds its names there.
  // The lookup runs on each call, so a global rebound later takes effect.
  py::object module_name = py::type::handle_of(self).attr(velmora::support::name("__module__"));
  // sys.modules read directly: an import call per lookup would cost more
  // than the work of an order entry's guards.
  PyObject* module = PyObject_GetItem(PyImport_GetModuleDict(), module_name.ptr());
  if (!module) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(module).attr(name);
}

// ---- the log and reports ----------------------------------------------------------

void open_log(py::handle self, const char* file_name) {
  close_log(self);
  py::object directory = py::module_::import("os").attr("getcwd")() + py::str("/logs");
  py::setattr(self, "logger",
              module_global(self, "BackgroundLogger")(directory, py::arg("log_file_name") = file_name));
}

py::str scrub(py::handle self, py::handle text) {
  const Secrets& secrets = secrets_of(self);
  return secrets.empty() ? py::str(text) : secrets.scrub(text);
}

void log(py::handle self, py::handle text) {
  py::object logger = py::getattr(self, name("logger"), py::none());
  if (logger.is_none()) return;
  logger.attr(name("log"))(scrub(self, text));
}

void report(py::handle self, py::handle text) {
  py::object on_error = py::getattr(self, name("on_error"), py::none());
  if (on_error.is_none()) return;
  call(on_error, {scrub(self, text)});
}

void close_log(py::handle self) {
  py::object logger = py::getattr(self, "logger", py::none());
  if (!logger.is_none()) logger.attr("close")();
}

void callback(py::handle self, py::handle callback, PyObject* const* args, std::size_t count) {
  if (callback.is_none()) return;
  py::object on_error = py::getattr(self, name("on_error"), py::none());
  guarded_call(callback, args, count, on_error, Handing::text);
}

// ---- the link ----------------------------------------------------------------------

py::object open_link(py::handle self, py::handle host, py::handle port, py::handle heartbeat,
                     py::handle heads) {
  // This runs before the checks, so a start they refuse has already closed the previous link.
  stop_link(self);
  // Settings that would fail every later connection attempt or outage
  // report fail the start instead, with the reason.
  if (has_control_character(host)) {
    throw py::value_error("the server address " + py::repr(host).cast<std::string>() +
                          " holds a control character");
  }
  py::object settings = py::getattr(self, name("_usersettings"), py::none());
  if (!settings.is_none() && py::hasattr(settings, "intervalSeconds")) throttle_interval(settings);
  // The handlers are looked up once, here; rebinding one on self later does not change what this
  // link was given.
  py::object link = module_global(self, "Wirelink")(
      host, port, heartbeat, heads, py::arg("on_connected") = bound(self, "_wirelink_on_connected"),
      py::arg("on_disonnected") = bound(self, "_wirelink_on_disconnected"),
      py::arg("on_alive") = bound(self, "_wirelink_on_alive"),
      py::arg("on_message") = bound(self, "_wirelink_on_message"),
      py::arg("on_error") = bound(self, "_wirelink_on_error"));
  py::setattr(self, "_wirelink", link);
  return link;
}

void send(py::handle self, py::handle frame) {
  py::object link = py::getattr(self, name("_wirelink"), py::none());
  if (link.is_none()) throw py::value_error("the client has no connection");
  link.attr(name("socket")).attr(name("sendall"))(frame);
}

void stop_link(py::handle self) {
  py::object link = py::getattr(self, "_wirelink", py::none());
  if (!link.is_none()) link.attr("close")();
}

// ---- the throttle --------------------------------------------------------------------

py::object throttle_interval(py::handle settings) {
  py::object interval = settings.attr("intervalSeconds");
  if (!PyLong_Check(interval.ptr()) && !PyFloat_Check(interval.ptr())) {
    throw py::type_error(std::string("intervalSeconds must be a number of seconds, not ") +
                         Py_TYPE(interval.ptr())->tp_name);
  }
  // Any comparison with nan is false, so throttle_open would never return true.
  if (PyFloat_Check(interval.ptr()) && std::isnan(PyFloat_AS_DOUBLE(interval.ptr()))) {
    throw py::value_error("intervalSeconds must be a number of seconds, not nan");
  }
  return interval;
}

// True once more than the interval has passed and no report was made since the last rearm. With a
// clock started at 1000 and an interval of 30, it is false at 1030 and true at 1031.
bool throttle_open(py::handle self) {
  const double elapsed = now_seconds() - self.attr("last_disconnect_seconds").cast<double>();
  py::object interval = throttle_interval(self.attr("_usersettings"));
  // Compared as Python objects, so an int too large for a double needs no conversion that could
  // overflow.
  const int over = PyObject_RichCompareBool(py::float_(elapsed).ptr(), interval.ptr(), Py_GT);
  if (over < 0) throw py::error_already_set();
  return over == 1 && !truthy(self.attr("last_disconnect_status"));
}

void throttle_start_clock(py::handle self) {
  // Zero means the clock is not running. A running clock is left alone, so repeated disconnects
  // count from the first.
  const int unset = PyObject_RichCompareBool(self.attr("last_disconnect_seconds").ptr(), py::int_(0).ptr(), Py_EQ);
  if (unset < 0) throw py::error_already_set();
  if (unset) {
    self.attr("last_disconnect_seconds") = py::float_(now_seconds());
  }
}

void throttle_reported(py::handle self) {
  self.attr("last_disconnect_seconds") = py::float_(now_seconds());
  self.attr("last_disconnect_status") = py::bool_(true);
}

// Only the flag is cleared; the clock still counts from the last report, so the next one waits out
// the interval.
void throttle_rearm(py::handle self) { self.attr("last_disconnect_status") = py::bool_(false); }

// ---- queries ------------------------------------------------------------------------

void drain(py::handle queue) {
  py::object get_nowait = queue.attr("get_nowait");
  py::object empty = queue.attr("empty");
  while (!truthy(empty())) {
    try {
      get_nowait();
    } catch (py::error_already_set& error) {
      // Another thread may take the last item between empty() and get_nowait(); the queue is then
      // drained all the same.
      if (error.matches(py::module_::import("queue").attr("Empty"))) return;
      throw;
    }
  }
}

namespace {

// The lock that keeps the queries of one kind apart, made on first use.
py::object query_lock(py::handle self, py::handle kind) {
  py::object locks = py::getattr(self, "_query_locks", py::none());
  if (locks.is_none()) {
    locks = py::dict();
    py::setattr(self, "_query_locks", locks);
  }
  py::dict table = py::reinterpret_borrow<py::dict>(locks);
  if (!table.contains(kind)) table[kind] = py::module_::import("threading").attr("Lock")();
  return table[kind];
}

// A steady clock, so setting the system time neither stretches nor cuts short a query's wait.
double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

py::object ask(py::handle self, py::handle kind, py::handle queue, const std::function<void()>& send,
               const std::function<bool(py::handle)>& matches, double timeout) {
  // None can mean a timeout or a matching answer that is itself None; ask_for tells the two apart.
  std::optional<py::object> answer = ask_for(self, kind, queue, send, matches, timeout);
  return answer ? std::move(*answer) : py::none();
}

std::optional<py::object> ask_for(py::handle self, py::handle kind, py::handle queue,
                                  const std::function<void()>& send,
                                  const std::function<bool(py::handle)>& matches, double timeout) {
  py::object lock = query_lock(self, kind);
  // This wait has no limit and does not count against the timeout, whose deadline is set after
  // sending. The lock is not reentrant: if send or matches asked for the same kind on this thread,
  // it would block forever.
  call(lock.attr("acquire"));
  // Let go on every way out; an error being raised is kept meanwhile.
  struct Release {
    py::object lock;
    ~Release() {
      // Python must not be called with an exception pending, so it is set aside around release().
      // A failure of release() itself is dropped, since a destructor must not throw.
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      PyObject* done = PyObject_CallMethod(lock.ptr(), "release", nullptr);
      if (!done) PyErr_Clear();
      Py_XDECREF(done);
      PyErr_Restore(type, value, traceback);
    }
  } release{lock};

  // Emptying the queue before sending discards late answers to an earlier query that timed out;
  // doing it after could discard the new answer.
  drain(queue);
  send();
  py::object get = queue.attr("get");
  py::object empty_error = py::module_::import("queue").attr("Empty");
  const double deadline = monotonic() + timeout;
  for (;;) {
    // Recomputed each round, so answers that do not match cannot extend the wait: with a timeout
    // of 5, one arriving after 2 seconds leaves 3. They are dropped, not put back.
    const double remaining = deadline - monotonic();
    if (remaining <= 0) return std::nullopt;
    py::object answer;
    try {
      answer = call(get, {py::bool_(true), py::float_(remaining)});
    } catch (py::error_already_set& error) {
      if (error.matches(empty_error)) return std::nullopt;
      throw;
    }
    if (matches(answer)) return answer;
  }
}

// ---- registries and inputs ----------------------------------------------------------

py::list snapshot(py::handle registry) {
  // A separate list, so callers can loop over it while the registry changes; a dict yields its
  // keys.
  PyObject* copy = PySequence_List(registry.ptr());
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(copy);
}

bool has_control_character(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) return false;
  const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    // Tab, CR and LF count as control characters; 0x80 to 0x9F do not.
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace velmora::support::client
