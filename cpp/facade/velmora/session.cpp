// One login or logout at a time on one facade.
//
// A login and a logout on two threads would otherwise interleave: a logout
// returning while a login still starts the clients leaves the facade logged
// in without a log, and concurrent logins each make their own log and start
// the clients again. So a login or logout takes the facade's turn first:
// - a logout waits for a login under way, then closes what it started;
// - a login waits for a logout under way, then runs;
// - a login that finds another login under way does not run: the facade
//   counts as logged in, so it is refused as such;
// - a logout that finds another logout under way returns at once: that one
//   closes everything (and may be waiting for this thread's callback to end).
// The thread that holds the turn may call login or logout again (from a
// callback it runs) without waiting for itself.
//
// Waits release the GIL and, on the main thread, let Ctrl-C through.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "facade/velmora/facade.hpp"
#include "support/python/gil.hpp"

namespace velmora::facade {

class SessionGate {
 public:
  // True when the caller may go on; false when it must not (see above).
  bool enter(SessionWork work) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    for (;;) {
      if (depth_ == 0 || holder_ == me) {
        if (depth_ == 0) {
          holder_ = me;
          work_ = work;
        }
        ++depth_;
        return true;
      }
      if (work_ == work) return false;
      wait_a_while(lock);
    }
  }

  void leave() {
    {
      std::lock_guard lock(mutex_);
      if (--depth_ == 0) {
        holder_ = {};
        ++changes_;
      }
    }
    changed_.notify_all();
  }

 private:
  // Waits for the turn to be given back, without the GIL, in short slices
  // so that the main thread can act on a signal (its KeyboardInterrupt
  // leaves). The mutex is never held while the GIL is awaited: a thread
  // holding the GIL may be waiting for the mutex.
  void wait_a_while(std::unique_lock<std::mutex>& lock) {
    const unsigned seen = changes_;
    lock.unlock();
    {
      velmora::support::ReleasedGil nogil;
      std::unique_lock waiting(mutex_);
      changed_.wait_for(waiting, std::chrono::milliseconds(100), [&] { return changes_ != seen; });
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    lock.lock();
  }

  std::mutex mutex_;  // held only briefly, never while the GIL is awaited
  std::condition_variable changed_;
  std::thread::id holder_;
  SessionWork work_ = SessionWork::login;
  int depth_ = 0;
  unsigned changes_ = 0;  // turns given back so far
};

namespace {

constexpr const char* kGateAttribute = "_session_gate";

std::shared_ptr<SessionGate> gate_of(py::handle self) {
  PyObject* found = PyObject_GetAttrString(self.ptr(), kGateAttribute);
  if (found) return py::cast<std::shared_ptr<SessionGate>>(py::reinterpret_steal<py::object>(found));
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
  PyErr_Clear();
  // An object made without the constructor (a subclass that skips it).
  auto gate = std::make_shared<SessionGate>();
  self.attr(kGateAttribute) = py::cast(gate);
  return gate;
}

}  // namespace

SessionTurn::SessionTurn(py::handle self, SessionWork work) : gate_(gate_of(self)) {
  // The lock's wait happens with the GIL released; the GIL is held again
  // before this returns or throws.
  entered_ = gate_->enter(work);
}

SessionTurn::~SessionTurn() {
  if (entered_) gate_->leave();
}

void declare_session(py::module_ m) {
  py::class_<SessionGate, std::shared_ptr<SessionGate>>(m, "_SessionGate");
}

void init_session(py::handle self) {
  self.attr(kGateAttribute) = py::cast(std::make_shared<SessionGate>());
}

}  // namespace velmora::facade
