// velmora.core.wirelink: the TCP connection client Wirelink, which every TCP
// client owns: it connects on a thread of its own, reads and frames the byte
// stream on a second thread, hands heartbeat frames and wanted frames to
// callbacks, keeps the line alive with heartbeats and reconnects after every
// failure until it is closed. The module also passes on every public name of
// velmora.core.wireplan (frame codes, header records, frame builders).
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "link.hpp"
#include "support/python/guard.hpp"
#include "support/python/modules.hpp"
#include "support/records/records.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
namespace wl = velmora::wirelink;

namespace {

// ---- the socket object -----------------------------------------------------

void socket_sendall(wl::Connection& self, py::handle data) {
  Py_buffer view;
  // The view pins the memory while the GIL is released: a bytearray, for example, cannot be
  // resized by another thread until PyBuffer_Release().
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  wl::Fault fault;
  {
    vs::ReleasedGil nogil;
    // The result is only noted here, since building a Python exception needs the GIL, which comes
    // back at the end of this block.
    fault = self.send_all(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  }
  // Released before the raise below, which leaves the function and would otherwise keep the
  // caller's buffer locked.
  PyBuffer_Release(&view);
  if (fault) vs::raise_exception(wl::exception_of(fault));
}

int socket_fileno(const wl::Connection& self) {
  // The lease ends on return, so the number is a snapshot and does not keep the descriptor open
  // for the caller. Without a descriptor the answer is -1.
  auto descriptor = self.lease();
  return descriptor ? descriptor->fd : -1;
}

py::tuple socket_address(const wl::Connection& self, bool peer) {
  std::pair<std::string, int> address;
  // A nonzero result is an errno and is raised as the matching OSError; `address` is used only
  // after a zero result.
  if (const int error = self.address(peer, address)) vs::raise_exception(wl::exception_of(wl::Fault::os(error)));
  return py::make_tuple(address.first, address.second);
}

const char* state_name(wl::Connection::State state) {
  using State = wl::Connection::State;
  switch (state) {
    case State::connecting: return "connecting";
    case State::established: return "established";
    case State::failed: return "failed";
    case State::broken: return "broken";
    case State::retired: return "retired";
    case State::closed: return "closed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a state added later.
  return "?";
}

std::string socket_repr(const wl::Connection& self) {
  std::string text = "<wirelink socket fd=" + std::to_string(socket_fileno(self)) + " " +
                     state_name(self.state());
  std::pair<std::string, int> address;
  // An address that cannot be had is left out, not raised, so repr() still works for a socket that
  // is unconnected or already ended.
  if (self.address(false, address) == 0) {
    text += " laddr=" + address.first + ":" + std::to_string(address.second);
  }
  if (self.address(true, address) == 0) {
    text += " raddr=" + address.first + ":" + std::to_string(address.second);
  }
  return text + ">";
}

// ---- the stop event ----------------------------------------------------------

// threading.Event whose set() also wakes the link's native waits.
void stop_event_set(py::handle self) {
  // Called through the Event class because self.set would lead straight back here. The Python flag
  // is set before the native stop is raised, so a thread woken by the native signal already finds
  // is_set() true.
  py::module_::import("threading").attr("Event").attr("set")(self);
  // link_init() attaches `_core` only after the event is built; an event without it behaves as a
  // plain threading.Event.
  if (py::hasattr(self, "_core")) {
    py::cast<std::shared_ptr<wl::LinkCore>>(self.attr("_core"))->shared->stop.raise();
  }
}

// ---- Wirelink ------------------------------------------------------------------

void link_init(py::handle self, py::object host, py::object port, py::object handshakebuffer,
               py::object accepthead, py::object alive_interval, py::object reconnect_interval,
               py::object on_connected, py::object on_disonnected, py::object on_alive,
               py::object on_message, py::object on_error, py::handle event_class) {
  const wl::Names& n = wl::names();
  py::object core = py::cast(std::make_shared<wl::LinkCore>());
  // Has to be the first attribute set: the interval assignments below run property setters that
  // reach the core through it. A negative or NaN interval therefore raises out of __init__ from
  // those lines.
  self.attr(n.core) = core;
  self.attr(n.host) = host;
  self.attr(n.port) = port;
  self.attr(n.on_connected) = on_connected;
  self.attr(n.on_disonnected) = on_disonnected;
  self.attr(n.on_alive) = on_alive;
  self.attr(n.on_message) = on_message;
  self.attr(n.on_error) = on_error;
  self.attr(n.socket) = py::none();
  // `alive`, `connected` and `enabled` live in the native half (properties);
  // so do the two intervals, checked as they are set.
  self.attr(n.alive_interval) = alive_interval;
  self.attr(n.reconnect_interval) = reconnect_interval;
  self.attr(n.handshakebuffer) = handshakebuffer;
  self.attr(n.accepthead) = accepthead;
  self.attr(n.thread) = py::none();
  self.attr(n.receive_thread) = py::none();
  py::object event = event_class();
  // The event refers to the core, not to the link, so link and event do not keep each other alive
  // through this reference.
  event.attr("_core") = core;
  self.attr(n.stop_event) = event;
}

void link_connect_body(py::handle self, py::object session) {
  auto core = wl::core_of(self);
  std::shared_ptr<wl::Session> chosen;
  // A thread started with a session keeps to that one, even if a later connect() has put another
  // in core->session. Called without one, the body joins the latest session, and a newly made one
  // is stored so that later calls find the same.
  if (session.is_none()) {
    if (!core->session) core->session = std::make_shared<wl::Session>();
    chosen = core->session;
  } else {
    chosen = py::cast<std::shared_ptr<wl::Session>>(session);
  }
  vs::thread_boundary("velmora.core.wirelink connect thread",
                      [&] { wl::run_connect(self, std::move(chosen)); });
}

void link_receive_body(py::handle self, py::object socket) {
  // `socket` is a reference of its own, so the connection object outlives a replace_current() that
  // happens while this thread is still reading. Before the first attempt `current` is None and
  // there is nothing to read.
  if (socket.is_none()) socket = wl::core_of(self)->current;
  if (socket.is_none()) return;
  vs::thread_boundary("velmora.core.wirelink receive thread", [&] { wl::run_receive(self, socket); });
}

void link_error_path(py::handle self, py::object exception) {
  auto core = wl::core_of(self);
  // The failure may be reported before any connect(), and error_path() is then still given a real
  // session instead of a null pointer.
  if (!core->session) core->session = std::make_shared<wl::Session>();
  wl::error_path(self, core->session, std::move(exception));
}

void link_callback(py::handle self, py::handle callback, py::args args) {
  std::vector<PyObject*> items;
  // These are borrowed pointers; the `args` tuple keeps the objects alive until the call below
  // returns.
  for (py::handle arg : args) items.push_back(arg.ptr());
  wl::guarded_call(self, callback, items.data(), items.size());
}

// A property over one of the native flags.
py::object flag_property(std::atomic<bool> wl::LinkCore::*flag, const char* doc) {
  py::cpp_function getter([flag](py::handle self) { return (*wl::core_of(self)).*flag ? true : false; });
  // The truth value is stored, not the object: assigning 1 reads back as True. If testing the
  // truth raises, the flag keeps its old value.
  py::cpp_function setter([flag](py::handle self, py::handle value) {
    ((*wl::core_of(self)).*flag).store(vs::truthy(value));
  });
  return py::module_::import("builtins").attr("property")(getter, setter, py::none(), doc);
}

// A property over one of the two intervals: the object given is kept and
// read back as it was; what it says in seconds is checked when it is set.
py::object interval_property(std::atomic<double> wl::LinkCore::*seconds,
                             py::object wl::LinkCore::*value, const char* name, const char* doc) {
  py::cpp_function getter([value](py::handle self) { return (*wl::core_of(self)).*value; });
  // A running receive thread takes up a new value at its next read_intervals(), not in the middle
  // of a wait already begun.
  py::cpp_function setter([seconds, value, name](py::handle self, py::object given) {
    auto core = wl::core_of(self);
    // Checked before either half is stored, so assigning -1 raises ValueError and leaves both the
    // old object and the old seconds in place.
    const double checked = wl::interval_seconds(given, name);
    ((*core).*seconds).store(checked);
    (*core).*value = std::move(given);
  });
  return py::module_::import("builtins").attr("property")(getter, setter, py::none(), doc);
}

}  // namespace

PYBIND11_MODULE(wirelink, m) {
  m.doc() = "The TCP connection client of every TCP service.";
  vs::star_import(m, "velmora.core.wireplan");
  for (const char* name : {"socket", "select", "threading", "time"}) vs::import_module(m, name);
  // Must come before the first link is built, as link_init() and core_of() both read this table.
  // If it throws, the import of the module fails.
  wl::init_names();

  vs::install_error_translation(m);

  // These registrations let the native objects travel through Python attributes and thread
  // arguments. The shared_ptr holder makes Python and the native threads joint owners, and with no
  // constructor defined, Python code cannot create instances itself.
  py::class_<wl::LinkCore, std::shared_ptr<wl::LinkCore>>(m, "_LinkCore");
  py::class_<wl::Session, std::shared_ptr<wl::Session>>(m, "_Session");
  py::class_<wl::Connection, std::shared_ptr<wl::Connection>>(
      m, "_Socket", "The socket of one connection attempt; frames are written with sendall().")
      .def("sendall", &socket_sendall, py::arg("data"),
           "Writes the whole frame, never interleaved with another writer's; raises OSError "
           "when the connection is not up or breaks, TimeoutError when the socket takes no "
           "bytes within the link's reconnect_interval. A failed write drops the connection "
           "and the link reconnects.")
      .def("close", [](wl::Connection& self) { self.end(wl::Connection::State::closed); })
      .def("fileno", &socket_fileno)
      .def("getsockname", [](const wl::Connection& self) { return socket_address(self, false); })
      .def("getpeername", [](const wl::Connection& self) { return socket_address(self, true); })
      .def("__repr__", &socket_repr);

  py::object threading = py::module_::import("threading");
  py::dict event_namespace;
  event_namespace["__module__"] = m.attr("__name__");
  event_namespace["__qualname__"] = py::str("_StopEvent");
  event_namespace["__doc__"] = py::str("The link's stop event: setting it also wakes the link's waits.");
  // Calling type with a name, bases and a namespace does what a class statement would, so the
  // result is a real subclass of threading.Event that inherits wait(), is_set() and clear().
  py::object event_class = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
      "_StopEvent", py::make_tuple(threading.attr("Event")), event_namespace);
  // Added after the class exists because is_method needs it as scope. That marking also makes the
  // function bind `self` when looked up on an instance, which a bare builtin function stored on a
  // class would not do.
  event_class.attr("set") = py::cpp_function(&stop_event_set, py::name("set"), py::is_method(event_class));
  m.attr("_StopEvent") = event_class;

  py::object cls = vs::declare_namespace(
      m, "Wirelink", {},
      "One TCP connection to one service: connect() returns at once; the outcome and every "
      "received frame arrive through the callbacks on the link's own threads. close() ends it.");

  // One list made once: every link built without `accepthead` shares it.
  py::list no_heads;
  // The defaults are turned into Python objects once, here, so appending to the shared default
  // accepthead through one link shows in the others, while assigning a new list affects that link
  // alone. With the list empty, no frame reaches on_message; heartbeat frames still reach
  // on_alive. The lambda's copy of event_class keeps the class alive as long as the function.
  cls.attr("__init__") = py::cpp_function(
      [event_class](py::handle self, py::object host, py::object port, py::object handshakebuffer,
                    py::object accepthead, py::object alive_interval, py::object reconnect_interval,
                    py::object on_connected, py::object on_disonnected, py::object on_alive,
                    py::object on_message, py::object on_error) {
        link_init(self, host, port, handshakebuffer, accepthead, alive_interval, reconnect_interval,
                  on_connected, on_disonnected, on_alive, on_message, on_error, event_class);
      },
      py::name("init"), py::is_method(cls), py::arg("host"), py::arg("port"),
      py::arg("handshakebuffer") = py::none(), py::arg("accepthead") = no_heads,
      py::arg("alive_interval") = 30, py::arg("reconnect_interval") = 5,
      py::arg("on_connected") = py::none(), py::arg("on_disonnected") = py::none(),
      py::arg("on_alive") = py::none(), py::arg("on_message") = py::none(),
      py::arg("on_error") = py::none());

  cls.attr("connect") = py::cpp_function(&wl::connect, py::name("connect"), py::is_method(cls),
                                         "Starts connecting on a new thread and returns at once.");
  cls.attr("close") = py::cpp_function(
      &wl::close, py::name("close"), py::is_method(cls),
      "Ends the link: no further reconnection; waits for the link's threads; closes the socket.");
  // The attribute name must stay equal to the text in names().connect_body, because new_thread()
  // looks the thread's body up on the link by that name. The same holds for `_receive_loop` and
  // receive_body.
  cls.attr("_connect") = py::cpp_function(&link_connect_body, py::name("_connect"), py::is_method(cls),
                                          py::arg("session") = py::none());
  cls.attr("_receive_loop") = py::cpp_function(&link_receive_body, py::name("_receive_loop"),
                                               py::is_method(cls), py::arg("socket") = py::none());
  // Takes the exception alone; the session comes from the core, unlike in the receive thread,
  // which passes the session of its own connection.
  cls.attr("_excetion_for_error") = py::cpp_function(
      &link_error_path, py::name("_excetion_for_error"), py::is_method(cls), py::arg("exception"));
  cls.attr("_callback") = py::cpp_function(&link_callback, py::name("_callback"), py::is_method(cls),
                                           py::arg("callback"));

  cls.attr("alive") = flag_property(&wl::LinkCore::alive,
                                    "Heartbeat latch: set by a connection and by every received byte.");
  // Assigning it changes the flag only; the assignment itself neither opens nor ends a connection.
  cls.attr("connected") = flag_property(&wl::LinkCore::connected,
                                        "True from a successful connection until a failure is handled.");
  cls.attr("enabled") = flag_property(&wl::LinkCore::enabled, "False once close() has begun.");
  // With 30 here and a reconnect_interval of 5, the heartbeat goes out after just over 25 seconds
  // of silence, and the connection is given up just past 30 if no byte has arrived by then.
  cls.attr("alive_interval") = interval_property(
      &wl::LinkCore::alive_seconds, &wl::LinkCore::alive_interval, "alive_interval",
      "Seconds of silence after which an unanswered heartbeat means a dead line; infinity: never.");
  // The object reads back as given even where the pause differs: 0 stays 0 here, while
  // pause_seconds() waits 0.1.
  cls.attr("reconnect_interval") = interval_property(
      &wl::LinkCore::reconnect_seconds, &wl::LinkCore::reconnect_interval, "reconnect_interval",
      "Seconds: the connect wait, the pause before a new attempt (at least 0.1) and the width "
      "of the heartbeat window.");
}
