// The libcurl handles that a thread keeps from one exchange to the next.
//
// The multi handle holds the connection cache, the DNS cache and the loaded
// CA store; the easy handle holds the TLS session cache. Keeping them per
// thread lets a request reuse an open connection (or resume a TLS session)
// without any lock: libcurl handles must never be used by two threads at
// once, and here no two threads ever share one.
#pragma once
#include <curl/curl.h>

#include <memory>

namespace velmora::support::http {

struct KeptHandles;

// Use of the handles for one exchange (with its redirects).
class HandleLease {
 public:
  // The calling thread's handles, made on first use. While they are in use
  // (an exchange started from within another on the same thread, say by a
  // signal handler) a fresh pair serves this one exchange instead.
  HandleLease();
  ~HandleLease();
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  // False when libcurl could not make the handles (out of memory).
  explicit operator bool() const;
  CURL* easy() const;
  CURLM* multi() const;

 private:
  KeptHandles* handles_ = nullptr;
  std::unique_ptr<KeptHandles> own_;  // the fresh pair of a nested exchange
};

// Closes the connections the calling thread keeps (and its caches with
// them); its next exchange starts afresh. Handles in use by an exchange of
// this thread (a signal handler's request in the middle of another) stay.
void release_thread_handles();

}  // namespace velmora::support::http
