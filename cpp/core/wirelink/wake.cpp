#include "wake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <system_error>

namespace velmora::wirelink {

Signal::Signal() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
}

Signal::~Signal() {
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void Signal::raise() noexcept {
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  const char byte = 1;
  // A full pipe is impossible (one byte, written once); EINTR is retried.
  while (::write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

Clock::time_point after(double seconds) {
  if (!(seconds > 0)) return Clock::now();
  // About thirty years: far enough to mean "no limit", small enough not to overflow.
  constexpr double kCap = 1e9;
  if (seconds > kCap) seconds = kCap;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Woken wait_until(int fd, short events, std::initializer_list<const Signal*> signals,
                 Clock::time_point deadline, short* revents) {
  pollfd fds[8];
  nfds_t count = 0;
  for (const Signal* signal : signals) fds[count++] = {signal->fd(), POLLIN, 0};
  const nfds_t first_signal_end = count;
  if (fd >= 0) fds[count++] = {fd, events, 0};

  for (;;) {
    for (const Signal* signal : signals) {
      if (signal->raised()) return Woken::signalled;
    }
    const auto now = Clock::now();
    int timeout_ms = 0;
    if (deadline > now) {
      // Rounded up, so that a wake-up is never early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      timeout_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // Nothing sensible left to wait for: let the caller's I/O report the fault.
      if (revents) *revents = POLLERR;
      return Woken::ready;
    }
    for (nfds_t i = 0; i < first_signal_end; ++i) {
      if (fds[i].revents) return Woken::signalled;
    }
    if (fd >= 0 && fds[first_signal_end].revents) {
      if (revents) *revents = fds[first_signal_end].revents;
      return Woken::ready;
    }
    if (ready == 0 && Clock::now() >= deadline) return Woken::timeout;
  }
}

}  // namespace velmora::wirelink
