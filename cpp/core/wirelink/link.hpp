// The native half of one Wirelink and the few Python-facing helpers that the
// connect side, the receive side and the binding share.
//
// GIL rules of this module: Python objects (the members below marked so, the
// link's attributes, callbacks) are touched only with the GIL held; every
// wait (poll, lock, pause) runs with it released. The threads are
// threading.Thread objects whose bodies are native: they release and retake
// the GIL with their own thread state.
#pragma once
#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>

#include "connection.hpp"
#include "support/python/errors.hpp"
#include "support/python/gil.hpp"
#include "support/python/kit.hpp"

namespace velmora::wirelink {
namespace py = pybind11;
namespace vs = velmora::support;

struct LinkCore {
  LinkCore();

  std::shared_ptr<LinkShared> shared;
  // The flags `alive`, `connected` and `enabled` of the link, readable
  // without the GIL (the receive thread sets `alive` on every read).
  std::atomic<bool> alive{true};
  std::atomic<bool> connected{false};
  std::atomic<bool> enabled{true};
  // `alive_interval` and `reconnect_interval` in seconds, as checked when
  // they were set; the objects given are kept for reading them back.
  std::atomic<double> alive_seconds{30.0};
  std::atomic<double> reconnect_seconds{5.0};

  // With the GIL only:
  std::shared_ptr<Session> session;  // of the latest connect()
  py::object current;                // the socket object of the latest attempt, or None
  py::list threads;                  // threads started for the link that may still run
  py::object alive_interval, reconnect_interval;

  // The pause before a new attempt: reconnect_interval, but never so short
  // that a failing server turns the error path into a spin.
  double pause_seconds() const;

  bool stopping() const { return shared->stop.raised(); }
  // Makes `socket` the current attempt's socket; the previous one retires.
  void replace_current(py::object socket);
  void end_current(Connection::State why);
  // Remembers a thread so that close() can wait for it; forgets ended ones.
  void track(py::handle thread);
};

// The link's native half; the reference keeps it alive while the GIL is released.
std::shared_ptr<LinkCore> core_of(py::handle link);
Connection& connection_of(py::handle socket);
py::object socket_object(std::shared_ptr<Connection> connection);

// Interned names and texts, made once at import.
struct Names {
  py::object host, port, socket, on_connected, on_disonnected, on_alive, on_message, on_error;
  py::object alive_interval, reconnect_interval, handshakebuffer, accepthead;
  py::object thread, receive_thread, stop_event, core, connect_body, receive_body;
  py::object recv_connected, recv_alive, disonnected;
  py::object thread_class, getaddrinfo;
  py::object heads[256];  // the one-byte bytes objects, for `head in accepthead`
};
const Names& names();
void init_names();

// Exceptions handed to `on_error` and raised to writers.
py::object exception_of(const Fault& fault);
// socket.error carrying `text` (str() gives the text itself).
py::object socket_error(const char* text);
// An interval given in seconds, refused as the interpreter refuses a sleep
// of it: TypeError for what is no real number, ValueError for a negative
// value or NaN. Infinity and huge values (an int beyond the float range
// too) mean "never".
double interval_seconds(py::handle value, const char* name);

// `_callback`: calls `callback(*args)` when it is set; an ordinary exception
// goes to the link's `on_error`. Throws py::error_already_set when on_error
// itself raises or when a non-ordinary exception (SystemExit) escapes; the
// link's threads then drop the connection and take the error path.
void guarded_call(py::handle link, py::handle callback, PyObject* const* args, std::size_t count);
inline void guarded_call(py::handle link, py::handle callback, py::handle arg) {
  PyObject* args[] = {arg.ptr()};
  guarded_call(link, callback, args, 1);
}
// The same with the link's `on_error` already read (and held by the caller).
void guarded_call_with(py::handle on_error, py::handle callback, py::handle arg);
// Reads the callback attribute `name` and calls it with `arg` when set.
void notify(py::handle link, py::handle name, py::handle arg);

// A new, tracked, not yet started non-daemon thread running `link.<body>(arg)`.
py::object new_thread(py::handle link, LinkCore& core, py::handle body, py::handle arg);

// Connect side (connect.cpp).
void connect(py::handle link);
void close(py::handle link);
void run_connect(py::handle link, std::shared_ptr<Session> session);
void error_path(py::handle link, const std::shared_ptr<Session>& session, py::object error);

// Receive side (receive.cpp).
void run_receive(py::handle link, py::handle socket);

}  // namespace velmora::wirelink
