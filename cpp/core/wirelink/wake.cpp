#include "wake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <system_error>

namespace velmora::wirelink {

WakePipe::WakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe");
  }
  read_end = ends[0];
  write_end = ends[1];
}

WakePipe::~WakePipe() {
  ::close(read_end);
  ::close(write_end);
}

Signal::Signal() : pipe_(std::make_shared<const WakePipe>()) {}

void Signal::raise() noexcept {
  if (raised_.exchange(true, std::memory_order_acq_rel)) return;
  std::shared_ptr<const WakePipe> last;
  {
    std::lock_guard guard(mutex_);
    last.swap(pipe_);
  }
  if (!last) return;
  const char byte = 1;
  // A full pipe is impossible (one byte, written once); EINTR is retried.
  while (::write(last->write_end, &byte, 1) < 0 && errno == EINTR) {
  }
  // `last` goes here: the pipe closes now unless a wait still polls it.
}

std::shared_ptr<const WakePipe> Signal::lease() const {
  std::lock_guard guard(mutex_);
  return pipe_;
}

Clock::duration span_of(double seconds) {
  if (std::isnan(seconds)) seconds = 0;
  if (seconds > kNeverSeconds) seconds = kNeverSeconds;
  if (seconds < -kNeverSeconds) seconds = -kNeverSeconds;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

Clock::time_point after(double seconds) {
  if (!(seconds > 0)) return Clock::now();
  return Clock::now() + span_of(seconds);
}

Woken wait_until(int fd, short events, std::initializer_list<const Signal*> signals,
                 Clock::time_point deadline, short* revents) {
  pollfd fds[8];
  // Held for the whole wait: no pipe polled here is closed under it.
  std::shared_ptr<const WakePipe> pipes[7];
  nfds_t count = 0;
  for (const Signal* signal : signals) {
    pipes[count] = signal->lease();
    if (!pipes[count]) return Woken::signalled;  // raised: its pipe is gone
    fds[count] = {pipes[count]->read_end, POLLIN, 0};
    ++count;
  }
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
