// The connect side of a link: connect(), the connection attempt, the error
// path with its endless reconnection, and close().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "link.hpp"
#include "support/python/guard.hpp"

namespace velmora::wirelink {

namespace {

enum class Outcome { connected, failed, abandoned };

struct Attempt {
  Outcome outcome;
  py::object error;  // set when failed
};

[[noreturn]] void raise_python(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// The address of an attempt, refused in the same cases and with the same
// errors as the socket module's connect_ex would refuse it.
sockaddr_in address_of(py::handle host, py::handle port) {
  if (!PyUnicode_Check(host.ptr()) && !PyBytes_Check(host.ptr()) && !PyByteArray_Check(host.ptr())) {
    raise_python(PyExc_TypeError, std::string("str, bytes or bytearray expected, not ") +
                                      Py_TYPE(host.ptr())->tp_name);
  }
  PyObject* index = PyNumber_Index(port.ptr());
  if (!index) throw py::error_already_set();
  long number = PyLong_AsLong(index);
  Py_DECREF(index);
  if (number == -1 && PyErr_Occurred()) PyErr_Clear();
  if (number < 0 || number > 65535) {
    raise_python(PyExc_OverflowError, "connect_ex(): port must be 0-65535.");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(number));

  std::string text;
  if (PyUnicode_Check(host.ptr())) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(host.ptr(), &size);
    // A text with no encoding at all (a lone surrogate) names no host.
    if (!utf8) raise_python(PyExc_TypeError, "encoding of hostname failed");
    text.assign(utf8, static_cast<std::size_t>(size));
  } else if (PyBytes_Check(host.ptr())) {
    text.assign(PyBytes_AS_STRING(host.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(host.ptr())));
  } else {
    text.assign(PyByteArray_AS_STRING(host.ptr()),
                static_cast<std::size_t>(PyByteArray_GET_SIZE(host.ptr())));
  }
  // A NUL would cut the address short and connect elsewhere; no control
  // character belongs in a host name.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      raise_python(PyExc_ValueError, "host holds a control character: " + py::repr(host).cast<std::string>());
    }
  }
  if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1) return address;

  // A host name: resolved as the socket module resolves it (it releases the GIL).
  py::object found = names().getaddrinfo(host, number, static_cast<int>(AF_INET), static_cast<int>(SOCK_STREAM));
  const std::string ip = found[py::int_(0)][py::int_(4)][py::int_(0)].cast<std::string>();
  if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
    raise_python(PyExc_OSError, "unusable address " + ip);
  }
  return address;
}

// The time a switch gives the handlers of the connection it replaces to
// finish: reconnect_interval, held within these bounds.
constexpr double kShortestDrainSeconds = 1.0;
constexpr double kLongestDrainSeconds = 30.0;

// A closed link stays closed: connect() after close() makes no attempt,
// since a connection made then would have no reader and nobody to close it.
bool abandoned(const LinkCore& core, const Session& session) {
  return core.stopping() || session.superseded.raised();
}

// Ends the connection of an attempt that failed by an exception. One that
// was already established (its on_connected failed and so did on_error)
// retires quietly: its receive thread ends without an error path of its own,
// so that only this attempt's error path reconnects.
void give_up(Connection* connection) {
  if (!connection) return;
  connection->end(connection->state() == Connection::State::established ? Connection::State::retired
                                                                         : Connection::State::failed);
}

// One connection attempt (the body of `_connect` before its error path).
Attempt attempt(py::handle link, LinkCore& core, const std::shared_ptr<Session>& session) {
  const Names& n = names();
  if (abandoned(core, *session)) return {Outcome::abandoned, {}};
  std::shared_ptr<Connection> connection;
  try {
    py::object host = link.attr(n.host);
    py::object port = link.attr(n.port);
    const double wait = core.reconnect_seconds.load();
    connection = std::make_shared<Connection>(core.shared, session, wait);
    py::object socket = socket_object(connection);
    core.replace_current(socket);
    link.attr(n.socket) = socket;

    const sockaddr_in address = address_of(host, port);
    const int started = connection->begin_connect(address);
    bool writable = false;
    int pending = 0;
    if (started == 0 || started == EINPROGRESS) {
      auto descriptor = connection->lease();
      vs::ReleasedGil nogil;
      short revents = 0;
      const Woken woken =
          descriptor ? wait_until(descriptor->fd, POLLOUT, {&core.shared->stop, &session->superseded},
                                  after(wait), &revents)
                     : Woken::timeout;
      if (woken == Woken::signalled) {
        connection->end(Connection::State::retired);
        return {Outcome::abandoned, {}};
      }
      writable = woken == Woken::ready && (revents & POLLOUT) && !(revents & (POLLERR | POLLHUP));
      pending = connection->pending_error();
    }
    if (!writable || pending != 0) {
      // Refused, unreachable or timed out: one text for all.
      connection->end(Connection::State::failed);
      return {Outcome::failed, socket_error("connect time out")};
    }
    // Checked with the GIL held, as close() and connect() act with it held.
    if (abandoned(core, *session)) {
      connection->end(Connection::State::retired);
      return {Outcome::abandoned, {}};
    }
    if (!connection->establish()) return {Outcome::failed, socket_error("connect time out")};

    core.connected = true;
    py::object receiver = new_thread(link, core, n.receive_body, socket);
    link.attr(n.receive_thread) = receiver;
    receiver.attr("start")();
    core.alive = true;
    // No on_connected once close() or a newer connect() has begun; one that
    // runs is a handler of this connection, which a switch lets finish.
    Handling handling(*connection);
    if (handling && !abandoned(core, *session)) notify(link, n.on_connected, n.recv_connected);
    return {Outcome::connected, {}};
  } catch (py::error_already_set& error) {
    // SystemExit and kin too: this attempt fails whole and the error path
    // reports it and reconnects; a live connection never stays without a
    // reader or a connect thread.
    give_up(connection.get());
    return {Outcome::failed, error.value()};
  } catch (...) {
    give_up(connection.get());
    return {Outcome::failed, vs::exception_object(std::current_exception())};
  }
}

// Reports through a callback of the error path. When the callback fails
// (on_error on its own failure, or anything raising SystemExit) there is
// nobody left to tell: the error is written as unraisable and the path goes
// on, so the link always ends up reconnecting or closed.
void report(py::handle link, py::handle name, py::handle arg) {
  try {
    notify(link, name, arg);
  } catch (py::error_already_set& error) {
    error.discard_as_unraisable("velmora.core.wirelink error path");
  }
}

// An exception outside Exception that a callback raised is never lost: with
// no on_error to take it, it goes to the interpreter's unraisable hook.
void report_error(py::handle link, py::handle error) {
  if (!vs::is_ordinary(error) && !vs::truthy(link.attr(names().on_error))) {
    vs::write_unraisable("velmora.core.wirelink callback", error);
    return;
  }
  report(link, names().on_error, error);
}

}  // namespace

void error_path(py::handle link, const std::shared_ptr<Session>& session, py::object error) {
  const Names& n = names();
  auto core = core_of(link);
  // Iterative: hours of failed attempts run in constant stack space.
  for (;;) {
    if (!core->enabled.load()) return;
    if (abandoned(*core, *session)) return;
    report_error(link, error);
    core->connected = false;
    report(link, n.on_disonnected, n.disonnected);
    const double pause = core->pause_seconds();
    Woken woken;
    {
      vs::ReleasedGil nogil;
      woken = wait_until(-1, 0, {&core->shared->stop, &session->superseded}, after(pause));
    }
    // close() during the pause: no further attempt.
    if (woken == Woken::signalled || !core->enabled.load()) return;
    Attempt next = attempt(link, *core, session);
    if (next.outcome != Outcome::failed) return;
    error = std::move(next.error);
  }
}

void run_connect(py::handle link, std::shared_ptr<Session> session) {
  auto core = core_of(link);
  Attempt first = attempt(link, *core, session);
  if (first.outcome == Outcome::failed) error_path(link, session, std::move(first.error));
}

void connect(py::handle link) {
  const Names& n = names();
  auto core = core_of(link);
  // A live link switching servers: the earlier connect() gives up and its
  // connection ends, so that its receive thread ends and one reader remains.
  // First the handlers running on that connection finish against it (for a
  // bounded time), while no new one starts: none straddles the switch.
  if (core->session) core->session->superseded.raise();
  if (!core->current.is_none()) {
    py::object retiring = core->current;
    Connection& old = connection_of(retiring);
    const auto deadline =
        after(std::clamp(core->reconnect_seconds.load(), kShortestDrainSeconds, kLongestDrainSeconds));
    old.refuse_handlers();
    {
      vs::ReleasedGil nogil;
      old.drain(deadline);
    }
    old.end(Connection::State::retired);
  }
  core->end_current(Connection::State::retired);
  auto session = std::make_shared<Session>();
  // A closed link makes no attempt: its session is over before it begins.
  if (core->stopping()) session->superseded.raise();
  core->session = session;
  py::object thread = new_thread(link, *core, n.connect_body, py::cast(session));
  link.attr(n.thread) = thread;
  thread.attr("start")();
}

void close(py::handle link) {
  const Names& n = names();
  auto core = core_of(link);
  core->enabled = false;
  // Wakes every wait of the link: pauses, connect waits, reads, writes.
  // Raised signals let their pipes go; the session, which can make no
  // further attempt, is over too.
  core->shared->stop.raise();
  if (core->session) core->session->superseded.raise();
  py::object event = link.attr(n.stop_event);
  if (!event.is_none()) event.attr("set")();

  // Every thread of the link, not only the latest two: an earlier one may
  // still be inside a handler. A handler that closes its own link is not
  // waited for (it ends once it returns). Repeated, because a thread joined
  // may have started another before it saw the stop.
  py::object caller = py::module_::import("threading").attr("current_thread")();
  for (bool waited = true; waited;) {
    waited = false;
    py::list threads = core->threads;
    for (py::handle thread : threads) {
      if (thread.is(caller) || thread.attr("ident").is_none()) continue;
      if (!vs::truthy(thread.attr("is_alive")())) continue;
      vs::call(thread.attr("join"));
      waited = true;
    }
  }

  core->end_current(Connection::State::closed);
  py::object socket = link.attr(n.socket);
  if (!socket.is_none() && !socket.is(core->current)) socket.attr("close")();
}

}  // namespace velmora::wirelink
