// The receive side of a link: one thread per connection reads the socket,
// cuts frames by their length field, hands heartbeat frames and wanted
// frames to the callbacks, sends the heartbeat frame when the line has been
// quiet and declares the connection dead when the heartbeat goes unanswered.
//
// The thread waits in poll() with the GIL released, for data, for the next
// heartbeat moment, for the link's stop and for the end of its connection.
// It takes the GIL only to call callbacks (all frames of one read under one
// acquisition) and for the rare heartbeat and failure steps.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "link.hpp"
#include "support/python/own_attributes.hpp"
#include "support/wire/frame.hpp"

namespace velmora::wirelink {

namespace {

namespace frame = velmora::support;

constexpr std::size_t kReadSize = 64 * 1024;
constexpr unsigned char kAliveHead = 0x13;        // order and futures services
constexpr unsigned char kEqtapeAliveHead = 0xA3;  // securities service

// Received bytes not yet consumed; at most one partial frame stays between reads.
class FrameBuffer {
 public:
  struct Span {
    std::size_t offset, length;
  };

  // Room for `want` more bytes at the end.
  unsigned char* room(std::size_t want) {
    if (begin_ > 0 && bytes_.size() - end_ < want) {
      std::memmove(bytes_.data(), bytes_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (bytes_.size() - end_ < want) bytes_.resize(end_ + want);
    return bytes_.data() + end_;
  }
  void filled(std::size_t count) { end_ += count; }

  // Whole frames at the front, by the length field alone.
  void cut(std::vector<Span>& frames) const {
    frames.clear();
    std::size_t at = begin_;
    while (end_ - at >= frame::kHeaderLength + frame::kEndLength) {
      const std::size_t length =
          frame::kHeaderLength + frame::body_length(bytes_.data() + at) + frame::kEndLength;
      if (end_ - at < length) break;
      frames.push_back({at, length});
      at += length;
    }
  }
  void consume_through(const Span& last) {
    begin_ = last.offset + last.length;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
  std::size_t begin_ = 0, end_ = 0;
};

// Heartbeat timing of one connection. With A = alive_interval and
// R = reconnect_interval, after `silence` seconds without a received byte:
// A - R < silence < A with the latch set: clear it and send the heartbeat;
// silence > A with the latch clear: the connection is dead.
class Heartbeat {
 public:
  enum class Due { nothing, send, expire };

  // An alive_interval of "never" (infinity, a huge value) sends no
  // heartbeat and expires nothing, whatever reconnect_interval is.
  void set_intervals(double alive, double reconnect) {
    const bool never = alive >= kNeverSeconds;
    window_ = span_of(never ? kNeverSeconds : alive - reconnect);
    expiry_ = span_of(alive);
  }
  void heard(Clock::time_point now) { tick_ = now; }

  Due due(Clock::time_point now, std::atomic<bool>& alive) {
    const auto silence = now - tick_;
    if (silence > window_ && silence < expiry_) {
      return alive.exchange(false) ? Due::send : Due::nothing;
    }
    if (silence > expiry_) {
      if (!alive.load()) return Due::expire;
      // The whole window passed while the thread was held up (a slow
      // handler): send the heartbeat now and give it one window to be answered,
      // rather than never noticing a dead line.
      tick_ = now - window_;
      alive.store(false);
      return Due::send;
    }
    return Due::nothing;
  }

  // Whether due() has something to do now (its conditions, without acting).
  bool fires(Clock::time_point now, bool alive) const {
    const auto silence = now - tick_;
    return (alive && silence > window_ && silence < expiry_) || silence > expiry_;
  }

  // When due() may next have something to do (just past the boundary:
  // the comparisons are strict).
  Clock::time_point next(Clock::time_point now) const {
    constexpr auto kPast = std::chrono::milliseconds(1);
    if (now <= tick_ + window_) return tick_ + window_ + kPast;
    if (now <= tick_ + expiry_) return tick_ + expiry_ + kPast;
    return now + kPast;
  }

 private:
  Clock::time_point tick_ = Clock::now();
  Clock::duration window_{}, expiry_{};
};

enum class Event { frames, heartbeat, expired, stopped, ended, peer_closed, read_failed, nothing };

// Reads of waiting bytes made while the GIL is still held after a delivery,
// at most, before it is let go (each read is up to kReadSize).
constexpr int kReadsPerHold = 64;

// One read of what is waiting, never a wait: `frames` when whole frames
// are now at the front of the buffer, `nothing` when no byte was waiting or
// only part of a frame came.
Event read_waiting(int fd, FrameBuffer& buffer, std::vector<FrameBuffer::Span>& frames,
                   LinkCore& core, Heartbeat& heartbeat, int& error) {
  const ssize_t got = ::recv(fd, buffer.room(kReadSize), kReadSize, MSG_DONTWAIT);
  if (got > 0) {
    buffer.filled(static_cast<std::size_t>(got));
    core.alive = true;
    heartbeat.heard(Clock::now());
    buffer.cut(frames);
    return frames.empty() ? Event::nothing : Event::frames;  // a partial frame: nothing for Python yet
  }
  if (got == 0) return Event::peer_closed;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Event::nothing;
  error = errno;
  return Event::read_failed;
}

void read_intervals(const LinkCore& core, Heartbeat& heartbeat) {
  heartbeat.set_intervals(core.alive_seconds.load(), core.reconnect_seconds.load());
}

// What deliver() reads of the link for every frame: its heads, its handler
// and where a failing handler is reported. Read as attribute lookups would
// read them; kept between frames while the link's class and namespace stay
// unchanged (a script may change either at any time, from a callback too).
enum FrameAttribute : std::size_t { kHeads, kHandler, kOnError };

vs::OwnAttributes& frame_attributes() {
  static auto* attributes = new vs::OwnAttributes({"accepthead", "on_message", "on_error"}, false);  // kept for the process
  return *attributes;
}

// Hands the frames of one read to the callbacks, in arrival order. Once
// close() has begun, or a server switch or newer attempt has replaced the
// connection they came from, the rest are dropped, as the buffer is: only
// the live connection's frames reach the owner. Both are set with the GIL
// held, which this thread holds from one frame to the next: asked before
// each frame, they stop the very next one. The caller holds the
// connection's `Handling`, which a switch lets finish (Connection::drain).
void deliver(py::handle link, const LinkCore& core, const Connection& connection, vs::OwnValues& attributes,
             const FrameBuffer& buffer, const std::vector<FrameBuffer::Span>& frames) {
  const Names& n = names();
  for (const auto& span : frames) {
    if (core.stopping() || connection.superseded()) return;
    const unsigned char* bytes = buffer.data() + span.offset;
    const unsigned char head = bytes[0];
    if (head == kAliveHead || head == kEqtapeAliveHead) {
      notify(link, n.on_alive, n.recv_alive);
      continue;
    }
    // Each read comes after whatever may have run a script's code (`in`,
    // the handler), and is held while in use: a handler may replace itself.
    py::object accepted = attributes.get(kHeads);
    const int wanted = PySequence_Contains(accepted.ptr(), n.heads[head].ptr());
    if (wanted < 0) throw py::error_already_set();
    if (!wanted) continue;
    py::object callback = attributes.get(kHandler);
    // No handler: no frame made for it. The guarded call tests the handler's
    // truth itself, so any other false one is passed over there.
    if (callback.is_none()) continue;
    PyObject* message = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes),
                                                  static_cast<Py_ssize_t>(span.length));
    if (!message) throw py::error_already_set();
    py::object owned = py::reinterpret_steal<py::object>(message);
    guarded_call_with(attributes.get(kOnError), callback, owned);
  }
}

// Sends the heartbeat frame, when there is one. Returns the failure, if any.
py::object send_heartbeat(py::handle link, Connection& connection) {
  py::object frame = link.attr(names().handshakebuffer);
  if (frame.is_none()) return {};
  Py_buffer view;
  if (PyObject_GetBuffer(frame.ptr(), &view, PyBUF_SIMPLE) != 0) return vs::take_exception();
  Fault fault;
  {
    vs::ReleasedGil nogil;
    fault = connection.send_all(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
  }
  PyBuffer_Release(&view);
  if (!fault) return {};
  return exception_of(fault);
}

// Reads one connection until it ends. Returns the failure for the error
// path, or null when the connection ended quietly (stop, retired).
py::object read_connection(py::handle link, LinkCore& core, Connection& connection) {
  auto descriptor = connection.lease();
  if (!descriptor) return {};
  const int fd = descriptor->fd;
  FrameBuffer buffer;
  std::vector<FrameBuffer::Span> frames;
  Heartbeat heartbeat;
  read_intervals(core, heartbeat);
  vs::OwnValues attributes(frame_attributes(), link);

  for (;;) {
    Event event;
    int error = 0;
    {
      vs::ReleasedGil nogil;
      for (;;) {
        // Bytes already waiting are read before the silence is judged: a
        // thread held up past a heartbeat moment (a slow write, a busy GIL)
        // must not declare dead a line whose answer sits unread.
        const auto now = Clock::now();
        const auto deadline = heartbeat.fires(now, core.alive.load()) ? now : heartbeat.next(now);
        const Woken woken = wait_until(fd, POLLIN, {&core.shared->stop, &connection.ended()}, deadline);
        if (woken == Woken::timeout) {
          const Heartbeat::Due due = heartbeat.due(Clock::now(), core.alive);
          if (due == Heartbeat::Due::nothing) continue;
          event = due == Heartbeat::Due::send ? Event::heartbeat : Event::expired;
          break;
        }
        if (woken == Woken::signalled) {
          event = core.stopping() ? Event::stopped : Event::ended;
          break;
        }
        event = read_waiting(fd, buffer, frames, core, heartbeat, error);
        if (event != Event::nothing) break;
      }
    }

    // Frames go to Python, and so do the bytes that arrived meanwhile, read
    // without waiting while the GIL is still held: once let go, taking it back
    // costs a whole switch interval whenever another thread is busy. They
    // are all handled under one `Handling` (refused, like every frame,
    // once the connection is superseded): a switch waits for it, and
    // deliver() drops the frame after the one being handled.
    std::optional<Handling> handling;
    if (event == Event::frames) handling.emplace(connection);
    for (int reads = 0; event == Event::frames;) {
      try {
        deliver(link, core, connection, attributes, buffer, frames);
      } catch (py::error_already_set& failure) {
        // on_error itself failed, or a callback raised outside Exception
        // (SystemExit): the connection is dropped and the error path
        // reports the exception and reconnects, so the link is never left
        // connected without a reader.
        connection.end(Connection::State::broken);
        return failure.value();
      } catch (...) {
        connection.end(Connection::State::broken);
        return vs::exception_object(std::current_exception());
      }
      buffer.consume_through(frames.back());
      if (++reads > kReadsPerHold || core.stopping() || connection.superseded() || connection.ended().raised()) {
        break;
      }
      event = read_waiting(fd, buffer, frames, core, heartbeat, error);
    }
    handling.reset();

    switch (event) {
      case Event::stopped:
        return {};
      case Event::ended: {
        // Retired by a newer attempt or connect(): quietly. Broken by a failed
        // write, or closed by its owner: the error path.
        const auto state = connection.state();
        if (state == Connection::State::retired) return {};
        const Fault fault = connection.fault();
        return exception_of(fault ? fault : Fault::os(EBADF));
      }
      case Event::peer_closed:
        // The server closed its side: the link is lost now, not at expiry.
        connection.end(Connection::State::broken, Fault::peer_closed());
        return exception_of(Fault::peer_closed());
      case Event::read_failed:
        connection.end(Connection::State::broken, Fault::os(error));
        return exception_of(Fault::os(error));
      case Event::expired:
        connection.end(Connection::State::broken);
        return socket_error("expired heartbeat'");
      case Event::heartbeat: {
        py::object failure = send_heartbeat(link, connection);
        if (failure) {
          connection.end(Connection::State::broken);
          return failure;
        }
        break;
      }
      case Event::frames:   // delivered above
      case Event::nothing:
        break;
    }
    read_intervals(core, heartbeat);
  }
}

}  // namespace

void run_receive(py::handle link, py::handle socket) {
  auto core = core_of(link);
  py::object keep = py::reinterpret_borrow<py::object>(socket);
  Connection& connection = connection_of(socket);
  // The descriptor is let go before the error path pauses and reconnects.
  py::object failure = read_connection(link, *core, connection);
  if (failure) error_path(link, connection.session(), std::move(failure));
}

}  // namespace velmora::wirelink
