// Wake-ups that a poll() can watch beside a socket, so that every wait of a
// link (connect wait, reconnect pause, read wait, write wait) ends at once
// when the link is closed, superseded or its connection is dropped.
#pragma once
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace velmora::wirelink {

using Clock = std::chrono::steady_clock;

// The pipe through which a poll() sees a signal; closed when the last user
// lets go of it, so a waiter never polls a descriptor number reused since.
struct WakePipe {
  int read_end = -1, write_end = -1;
  WakePipe();  // throws std::system_error when no pipe can be made
  ~WakePipe();
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
};

// A one-shot signal: once raised it stays raised. A raised signal needs no
// descriptor (every wait tests the flag before it polls), so raising it
// lets its pipe go: waits under way still see the pipe readable, later ones
// the flag. A link that is closed thus holds no descriptor, however long
// the script keeps the object.
class Signal {
 public:
  Signal();  // throws std::system_error when no pipe can be made
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void raise() noexcept;
  bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
  // The pipe to poll, kept open while held; null once the signal is raised.
  std::shared_ptr<const WakePipe> lease() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const WakePipe> pipe_;
  std::atomic<bool> raised_{false};
};

enum class Woken { ready, signalled, timeout };

// Waits, touching nothing of Python, until `fd` reports one of `events`
// (fd < 0: no descriptor, a plain pause), one of `signals` is raised, or
// `deadline` passes. A raised signal wins over a ready descriptor.
// `revents` receives what the descriptor reported.
Woken wait_until(int fd, short events, std::initializer_list<const Signal*> signals,
                 Clock::time_point deadline, short* revents = nullptr);

// Seconds at or beyond this (about thirty years, infinity included) mean
// "no limit": far enough never to come, small enough never to overflow the
// clock's arithmetic.
constexpr double kNeverSeconds = 1e9;

// `seconds` as a clock duration, held within +-kNeverSeconds (NaN counts as zero).
Clock::duration span_of(double seconds);

// `seconds` from now; negative or NaN counts as zero, huge values are capped.
Clock::time_point after(double seconds);

}  // namespace velmora::wirelink
