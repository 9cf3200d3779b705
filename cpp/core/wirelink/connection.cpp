/*
 * Carries one TCP connection from its non-blocking socket through connecting and writing to its
 * end, without touching Python objects. mutex_ guards the state, and end() gives up the descriptor
 * in the same step that leaves connecting or established. System calls run on a leased descriptor
 * outside that lock, so an ending cannot close a number still in use. Sleeping writers wake
 * through ended_, and drain() through handled_ as Handling objects count handlers in and out.
 */
#include "connection.hpp"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace velmora::wirelink {

Descriptor::~Descriptor() { ::close(fd); }

Connection::Connection(std::shared_ptr<LinkShared> link, std::shared_ptr<Session> session,
                       double write_wait)
    : link_(std::move(link)), session_(std::move(session)) {
  const auto deadline = after(write_wait);
  // Kept as a duration, which send_all adds to the start of each write.
  write_wait_ = deadline - Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Owned from here on: if the constructor throws below, the member's destruction closes the
  // socket.
  descriptor_ = std::make_shared<const Descriptor>(fd);
  // Frames are small and wanted at once: Nagle's delay would cost tens of ms.
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    throw std::system_error(errno, std::generic_category(), "setsockopt");
  }
}

int Connection::begin_connect(const sockaddr_in& address) {
  auto descriptor = lease();
  if (!descriptor) return EBADF;
  while (::connect(descriptor->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;  // the connection goes on in the background
    return errno;
  }
  return 0;
}

int Connection::pending_error() const {
  auto descriptor = lease();
  if (!descriptor) return EBADF;
  int error = 0;
  socklen_t size = sizeof error;
  // Reading SO_ERROR also clears it, so a second call can answer 0 for a connect that failed.
  if (::getsockopt(descriptor->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

std::shared_ptr<const Descriptor> Connection::lease() const {
  std::lock_guard guard(mutex_);
  return descriptor_;
}

bool Connection::establish() {
  std::lock_guard guard(mutex_);
  // Test and change share one lock, so an ending that came first is not undone.
  if (state_ != State::connecting) return false;
  state_ = State::established;
  return true;
}

void Connection::end(State why, Fault fault) {
  // Outlives the locked block, so that closing the descriptor never happens under mutex_.
  std::shared_ptr<const Descriptor> last;
  {
    std::lock_guard guard(mutex_);
    const bool over = state_ != State::connecting && state_ != State::established;
    // Broken then retired stays broken, broken then closed becomes closed, and closed is final.
    if (state_ == State::closed || (over && why != State::closed)) return;
    state_ = why;
    if (why == State::retired || why == State::closed) superseded_.store(true, std::memory_order_release);
    // The first real cause stays, so a later close() does not hide what broke the stream.
    if (!fault_) fault_ = fault;
    last.swap(descriptor_);
  }
  ended_.raise();
  handled_.notify_all();
  // `last` goes here: the descriptor closes now unless a wait still uses it.
}

Connection::State Connection::state() const {
  std::lock_guard guard(mutex_);
  return state_;
}

bool Connection::begin_handling() {
  std::lock_guard guard(mutex_);
  // Tested and counted under one lock, so no handler slips in once refuse_handlers() has returned.
  if (superseded()) return false;
  ++handling_;
  return true;
}

void Connection::end_handling() {
  {
    std::lock_guard guard(mutex_);
    --handling_;
  }
  handled_.notify_all();
}

void Connection::refuse_handlers() {
  std::lock_guard guard(mutex_);
  superseded_.store(true, std::memory_order_release);
}

void Connection::drain(Clock::time_point deadline) {
  // A switch made from one of this connection's own handlers does not wait
  // for itself.
  const int own = Handling::current() == this ? 1 : 0;
  std::unique_lock lock(mutex_);
  superseded_.store(true, std::memory_order_release);
  // With one handler running that itself makes the switch, 1 <= 1 holds and nothing waits; with a
  // second on another thread, 2 <= 1 fails until that one leaves. At the deadline it returns even
  // if handlers still run.
  handled_.wait_until(lock, deadline, [&] {
    return handling_ <= own || (state_ != State::connecting && state_ != State::established) ||
           link_->stop.raised();
  });
}

thread_local const Connection* Handling::current_ = nullptr;

Handling::Handling(Connection& connection) : connection_(connection), begun_(connection.begin_handling()) {
  if (begun_) {
    // Remembered so that a nested Handling gives the outer one back when it ends.
    previous_ = current_;
    current_ = &connection;
  }
}

Handling::~Handling() {
  // A refused handler was never counted, so it must not count down.
  if (!begun_) return;
  current_ = previous_;
  connection_.end_handling();
}

Fault Connection::fault() const {
  std::lock_guard guard(mutex_);
  return fault_;
}

Fault Connection::send_all(const char* data, std::size_t size) {
  // One deadline covers the lock and the socket: of a 5 s wait, 2 s spent on the lock leave 3 s
  // for writing.
  const auto deadline = Clock::now() + write_wait_;
  std::unique_lock lock(link_->write_lock, std::defer_lock);
  // Nothing written yet: running out of time here leaves the stream intact.
  if (!lock.try_lock_until(deadline)) return Fault::timed_out();

  std::shared_ptr<const Descriptor> descriptor;
  {
    std::lock_guard guard(mutex_);
    if (state_ == State::closed) return Fault::os(EBADF);
    // Looked at only with the write lock held, as the writer before may have broken the stream.
    if (state_ != State::established) return Fault::os(ENOTCONN);
    descriptor = descriptor_;
  }
  if (link_->stop.raised()) return Fault::os(EBADF);

  Fault fault;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t sent = ::send(descriptor->fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      // The socket may take part of a frame: when 600 of 1000 bytes go, the next send offers the
      // 400 from data + 600.
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const Woken woken = wait_until(descriptor->fd, POLLOUT, {&link_->stop, &ended_}, deadline);
      if (woken == Woken::ready) continue;
      if (woken == Woken::timeout) {
        fault = Fault::timed_out();
      } else {
        fault = Fault::os(state() == State::closed || link_->stop.raised() ? EBADF : ENOTCONN);
      }
      break;
    }
    // MSG_NOSIGNAL makes a vanished peer show up here as EPIPE instead of a SIGPIPE for the
    // process.
    fault = Fault::os(sent < 0 ? errno : EPIPE);
    break;
  }
  // A frame cut short leaves the peer mid-frame: this stream is done for.
  if (fault) end(State::broken, fault);
  return fault;
}

int Connection::address(bool peer, std::pair<std::string, int>& out) const {
  auto descriptor = lease();
  if (!descriptor) return EBADF;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  const int rc = peer ? ::getpeername(descriptor->fd, reinterpret_cast<sockaddr*>(&address), &size)
                      : ::getsockname(descriptor->fd, reinterpret_cast<sockaddr*>(&address), &size);
  // On failure out stays as it was.
  if (rc != 0) return errno;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  out = {text, ntohs(address.sin_port)};
  return 0;
}

}  // namespace velmora::wirelink
