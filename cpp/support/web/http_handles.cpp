#include "support/web/http_handles.hpp"

#include <unistd.h>

namespace velmora::support::http {

// Room for the few origins that one thread talks to (the web API, the
// account service, the bar service ...); libcurl closes the oldest beyond it,
// and any that stayed idle past its age limit.
constexpr long kKeptConnections = 8;

struct KeptHandles {
  KeptHandles() : multi(curl_multi_init()), easy(curl_easy_init()), process(getpid()) {
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
  }
  ~KeptHandles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
  KeptHandles(const KeptHandles&) = delete;
  KeptHandles& operator=(const KeptHandles&) = delete;

  CURLM* multi;
  CURL* easy;
  pid_t process;  // the process whose connections these are
  bool busy = false;
};

namespace {

// Closed when the thread ends.
thread_local std::unique_ptr<KeptHandles> thread_handles;

}  // namespace

HandleLease::HandleLease() {
  if (thread_handles && thread_handles->process != getpid()) {
    // A child made by fork(): the open connections are the parent's too.
    // Closing them here would end the parent's TLS sessions, so they are
    // left as they are and the child starts its own.
    (void)thread_handles.release();
  }
  if (!thread_handles) thread_handles = std::make_unique<KeptHandles>();
  if (!thread_handles->busy) {
    handles_ = thread_handles.get();
    handles_->busy = true;
  } else {
    own_ = std::make_unique<KeptHandles>();
    handles_ = own_.get();
  }
}

HandleLease::~HandleLease() {
  if (!own_) handles_->busy = false;
}

void release_thread_handles() {
  if (!thread_handles) return;
  if (thread_handles->process != getpid()) {
    (void)thread_handles.release();  // a forked child's: the parent's connections
    return;
  }
  if (!thread_handles->busy) thread_handles.reset();
}

HandleLease::operator bool() const { return handles_->easy != nullptr && handles_->multi != nullptr; }
CURL* HandleLease::easy() const { return handles_->easy; }
CURLM* HandleLease::multi() const { return handles_->multi; }

}  // namespace velmora::support::http
