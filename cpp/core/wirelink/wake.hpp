// Wake-ups that a poll() can watch beside a socket, so that every wait of a
// link (connect wait, reconnect pause, read wait, write wait) ends at once
// when the link is closed, superseded or its connection is dropped.
#pragma once
#include <atomic>
#include <chrono>
#include <initializer_list>

namespace velmora::wirelink {

using Clock = std::chrono::steady_clock;

// A one-shot signal: once raised it stays raised and its descriptor stays
// readable, so every present and future wait sees it.
class Signal {
 public:
  Signal();  // throws std::system_error when no pipe can be made
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void raise() noexcept;
  bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
  int fd() const noexcept { return pipe_[0]; }

 private:
  int pipe_[2] = {-1, -1};
  std::atomic<bool> raised_{false};
};

enum class Woken { ready, signalled, timeout };

// Waits, touching nothing of Python, until `fd` reports one of `events`
// (fd < 0: no descriptor, a plain pause), one of `signals` is raised, or
// `deadline` passes. A raised signal wins over a ready descriptor.
// `revents` receives what the descriptor reported.
Woken wait_until(int fd, short events, std::initializer_list<const Signal*> signals,
                 Clock::time_point deadline, short* revents = nullptr);

// `seconds` from now; negative or NaN counts as zero, huge values are capped.
Clock::time_point after(double seconds);

}  // namespace velmora::wirelink
