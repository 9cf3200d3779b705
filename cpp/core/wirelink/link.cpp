/*
 * Holds what the connecting, receiving and binding code of a link share: a process-wide table of
 * names, the bookkeeping of the current socket and of started threads, the turning of native
 * faults into Python exceptions, and the calls into callbacks. init_names() has to run before
 * core_of() or anything else that goes through names(), because the table starts out null.
 * Callback calls end in the support library's guarded_call, which is given the link's on_error for
 * what goes wrong. Nearly all of it handles Python objects and needs the GIL; pause_seconds()
 * reads only an atomic.
 */
#include "link.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "support/python/guard.hpp"

namespace velmora::wirelink {

namespace {
Names* the_names = nullptr;
}

// The objects 30 and 5 match the initial alive_seconds and reconnect_seconds, so an interval read
// back agrees with the one the threads use even before a setter has run.
LinkCore::LinkCore()
    : shared(std::make_shared<LinkShared>()),
      current(py::none()),
      alive_interval(py::int_(30)),
      reconnect_interval(py::int_(5)) {}

void LinkCore::replace_current(py::object socket) {
  // The old socket is ended before the assignment because end_current() acts on whatever `current`
  // holds; the other way round it would retire the new one.
  end_current(Connection::State::retired);
  current = std::move(socket);
}

void LinkCore::end_current(Connection::State why) {
  if (!current.is_none()) connection_of(current).end(why);
}

void LinkCore::track(py::handle thread) {
  py::list still;
  for (py::handle known : threads) {
    // A thread not yet started also answers False to is_alive(), but its ident is still None.
    // Without the ident test, a thread tracked here and started later could be forgotten, and
    // close() would not wait for it.
    const bool ended = !known.attr("ident").is_none() && !vs::truthy(known.attr("is_alive")());
    if (!ended) still.append(known);
  }
  still.append(thread);
  threads = std::move(still);
}

std::shared_ptr<LinkCore> core_of(py::handle link) {
  return py::cast<std::shared_ptr<LinkCore>>(link.attr(names().core));
}

Connection& connection_of(py::handle socket) { return py::cast<Connection&>(socket); }

py::object socket_object(std::shared_ptr<Connection> connection) { return py::cast(std::move(connection)); }

const Names& names() { return *the_names; }

void init_names() {
  // Kept for the life of the process, like the module's other constants.
  auto* n = new Names();
  auto intern = [](const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
  };
  n->host = intern("host");
  n->port = intern("port");
  n->socket = intern("socket");
  n->on_connected = intern("on_connected");
  n->on_disonnected = intern("on_disonnected");
  n->on_alive = intern("on_alive");
  n->on_message = intern("on_message");
  n->on_error = intern("on_error");
  n->alive_interval = intern("alive_interval");
  n->reconnect_interval = intern("reconnect_interval");
  n->handshakebuffer = intern("handshakebuffer");
  n->accepthead = intern("accepthead");
  n->thread = intern("thread");
  n->receive_thread = intern("receive_thread");
  n->stop_event = intern("stop_event");
  n->core = intern("_core");
  n->connect_body = intern("_connect");
  n->receive_body = intern("_receive_loop");
  n->recv_connected = py::str("recv connected");
  n->recv_alive = py::str("recv alive");
  n->disonnected = py::str("disonnected");
  n->thread_class = py::module_::import("threading").attr("Thread");
  n->getaddrinfo = py::module_::import("socket").attr("getaddrinfo");
  for (int i = 0; i < 256; ++i) {
    // Entry i holds the single byte i, so a frame's first byte indexes the table directly: 0x13
    // finds the bytes object b"\x13".
    const char byte = static_cast<char>(i);
    n->heads[i] = py::bytes(&byte, 1);
  }
  // Published last, so a failed import or allocation above leaves the pointer null instead of
  // exposing a half-filled table.
  the_names = n;
}

py::object exception_of(const Fault& fault) {
  PyObject* error = nullptr;
  switch (fault.kind) {
    case Fault::Kind::os:
      // OSError picks the subclass of the errno (ConnectionResetError, ...).
      error = PyObject_CallFunction(PyExc_OSError, "is", fault.error, std::strerror(fault.error));
      break;
    case Fault::Kind::timed_out:
      error = PyObject_CallFunction(PyExc_TimeoutError, "s", "timed out");
      break;
    case Fault::Kind::peer_closed:
      error = PyObject_CallFunction(PyExc_ConnectionError, "s", "connection closed by peer");
      break;
    case Fault::Kind::none:
      return py::none();
  }
  if (!error) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(error);
}

py::object socket_error(const char* text) {
  PyObject* error = PyObject_CallFunction(PyExc_OSError, "s", text);
  if (!error) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(error);
}

double interval_seconds(py::handle value, const char* name) {
  double seconds = PyFloat_AsDouble(value.ptr());
  // -1.0 is also a legitimate result, so only a pending Python error marks a failure; a real -1
  // goes on to the negative check below.
  if (seconds == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      throw py::type_error(std::string(name) + " must be a real number, not " +
                           Py_TYPE(value.ptr())->tp_name);
    }
    if (!PyLong_Check(value.ptr()) || !PyErr_ExceptionMatches(PyExc_OverflowError)) {
      throw py::error_already_set();
    }
    PyErr_Clear();  // an int beyond the float range
    py::int_ zero(0);
    // The value fits no double, so its sign comes from a Python comparison: 10**400 becomes
    // infinity, while -10**400 becomes minus infinity and is refused below.
    const int negative = PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_LT);
    if (negative < 0) throw py::error_already_set();
    seconds = negative ? -HUGE_VAL : HUGE_VAL;
  }
  // NaN needs its own test, since `seconds < 0` is false for it.
  if (std::isnan(seconds)) {
    throw py::value_error(std::string(name) + ": invalid value NaN (not a number)");
  }
  if (seconds < 0) throw py::value_error(std::string(name) + " must be non-negative");
  return seconds;
}

double LinkCore::pause_seconds() const {
  // At most ten attempts a second, whatever the setting.
  constexpr double kShortestPause = 0.1;
  return std::max(reconnect_seconds.load(), kShortestPause);
}

void guarded_call(py::handle link, py::handle callback, PyObject* const* args, std::size_t count) {
  if (!vs::truthy(callback)) return;
  vs::guarded_call(callback, args, count, link.attr(names().on_error), vs::Handing::exception);
}

void guarded_call_with(py::handle on_error, py::handle callback, py::handle arg) {
  PyObject* args[] = {arg.ptr()};
  vs::guarded_call(callback, args, 1, on_error, vs::Handing::exception);
}

void notify(py::handle link, py::handle name, py::handle arg) {
  py::object callback = link.attr(name);
  guarded_call(link, callback, arg);
}

py::object new_thread(py::handle link, LinkCore& core, py::handle body, py::handle arg) {
  py::object thread = names().thread_class(py::arg("target") = link.attr(body),
                                           py::arg("args") = py::make_tuple(arg),
                                           py::arg("daemon") = false);
  // Tracked before the caller starts it, which track() allows for by keeping threads without an
  // ident.
  core.track(thread);
  return thread;
}

}  // namespace velmora::wirelink
