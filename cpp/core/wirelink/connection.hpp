// One connection attempt's TCP socket: the object a link keeps in its
// `socket` attribute and owners write whole frames to with sendall().
//
// Frames come from several threads (the script, the connect thread, the
// receive thread's heartbeat); one write lock per link keeps each frame whole
// on the wire. A write waits for the socket at most a bounded time; a write
// that fails or runs out of time leaves the stream unusable, so it breaks
// the connection, and the link's receive thread takes the error path.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "wake.hpp"

namespace velmora::wirelink {

// What every socket of one link shares.
struct LinkShared {
  Signal stop;                   // the link is closed
  std::timed_mutex write_lock;   // one frame on the wire at a time
};

// A link's connect() call: its attempts and reconnections give up when a
// later connect() supersedes it.
struct Session {
  Signal superseded;
};

// Why an I/O operation failed, kept without Python so that it can be made
// while the GIL is released and turned into an exception later.
struct Fault {
  enum class Kind { none, os, timed_out, peer_closed };
  Kind kind = Kind::none;
  int error = 0;

  explicit operator bool() const { return kind != Kind::none; }
  static Fault os(int error) { return {Kind::os, error}; }
  static Fault timed_out() { return {Kind::timed_out, 0}; }
  static Fault peer_closed() { return {Kind::peer_closed, 0}; }
};

// Closes the descriptor when the last user lets go of it: a thread waiting on
// the socket never sees its number reused by another socket.
struct Descriptor {
  int fd;
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

class Connection {
 public:
  enum class State {
    connecting,   // the attempt is under way
    established,  // connected; frames may be written
    failed,       // the attempt did not connect
    broken,       // a read or write failed
    retired,      // a newer attempt or connect() replaced it
    closed,       // closed by the link's close() or by the owner
  };

  // A new non-blocking IPv4 stream socket with TCP_NODELAY; throws
  // std::system_error when the system refuses one.
  Connection(std::shared_ptr<LinkShared> link, std::shared_ptr<Session> session, double write_wait);

  // Starts connecting; 0 or EINPROGRESS mean under way, anything else failed.
  int begin_connect(const sockaddr_in& address);
  // The pending error of the socket (SO_ERROR).
  int pending_error() const;

  // The descriptor for use without a lock, or null once the connection ended.
  std::shared_ptr<const Descriptor> lease() const;

  // connecting -> established; false when it ended meanwhile.
  bool establish();
  // Ends the connection (the first ending wins; `closed` overrides the
  // others): wakes every wait on it and lets the descriptor close.
  void end(State why, Fault fault = {});

  State state() const;
  // Replaced by a newer attempt or connect() (or being replaced), or
  // closed: what it read is no longer the link's to hand on. Read without
  // the lock: the receive thread asks it before every frame.
  bool superseded() const { return superseded_.load(std::memory_order_acquire); }

  // The connection's own handlers (on_connected, and the callbacks of the
  // frames it read) run between these two; begin_handling() says no once
  // the connection is superseded. Use `Handling`; a run of handlers under
  // one hold of the GIL may share one, asking superseded() before each.
  bool begin_handling();
  void end_handling();
  // A server switch, in two steps: no handler of this connection starts
  // any more (call it with the GIL held, as the handlers start with it);
  // then those running (other than the caller's own) may finish while the
  // connection is still up, until `deadline` (call it without the GIL).
  // Their writes reach the connection they answer, never the next one, and
  // never fail for the switch.
  void refuse_handlers();
  void drain(Clock::time_point deadline);
  Fault fault() const;
  const Signal& ended() const { return ended_; }
  const std::shared_ptr<Session>& session() const { return session_; }

  // Writes all `size` bytes as one frame: takes the link's write lock and
  // waits for the socket, both within the write wait. Returns what failed.
  Fault send_all(const char* data, std::size_t size);

  // The local or remote address as (ip, port); returns 0 or the errno.
  int address(bool peer, std::pair<std::string, int>& out) const;

 private:
  std::shared_ptr<LinkShared> link_;
  std::shared_ptr<Session> session_;
  Clock::duration write_wait_;
  Signal ended_;
  mutable std::mutex mutex_;  // guards the four below; held only briefly
  std::shared_ptr<const Descriptor> descriptor_;
  State state_ = State::connecting;
  Fault fault_;
  int handling_ = 0;  // handlers of this connection running now
  std::condition_variable handled_;
  // A switch is replacing it, or state_ is retired or closed. Set under the
  // lock; a switch and close() set it while they hold the GIL, so every
  // frame handed on after them, under the GIL, sees it.
  std::atomic<bool> superseded_{false};
};

// One handler of `connection` running on this thread; false (and nothing
// to run) when the connection is superseded.
class Handling {
 public:
  explicit Handling(Connection& connection);
  ~Handling();
  Handling(const Handling&) = delete;
  Handling& operator=(const Handling&) = delete;
  explicit operator bool() const { return begun_; }
  // The connection whose handler runs on this thread, if any.
  static const Connection* current() { return current_; }

 private:
  Connection& connection_;
  bool begun_;
  const Connection* previous_ = nullptr;
  static thread_local const Connection* current_;
};

}  // namespace velmora::wirelink
