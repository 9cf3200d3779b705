// The package's one HTTP client: a single blocking exchange over libcurl.
//
// Plain C++ with no Python objects, so callers run it with the GIL released.
// Each thread keeps its own libcurl handles between exchanges, and with them
// its open connections, TLS sessions and the loaded CA store: a later request
// to the same origin skips the connection and handshake (see http_handles.hpp).
// Server certificates are always checked, against the system's CA store or a
// bundle named by the usual environment settings (REQUESTS_CA_BUNDLE,
// CURL_CA_BUNDLE, SSL_CERT_FILE; SSL_CERT_DIR for a hashed directory).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::support::http {

// What a reply may hold unless the caller says otherwise: the decoded body
// (after gzip), and apart from it the header block. Generous for the largest
// catalogue reply, small beside what a compressed reply can unfold to.
constexpr std::size_t kDefaultReplyLimit = 64 * 1024 * 1024;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";  // "GET", "POST" or "HEAD"
  // Absolute http:// or https:// address. Characters that may not stand in a
  // URL (blanks, controls, non-ASCII bytes) are percent-encoded on the way out;
  // existing %XX escapes are kept.
  std::string url;
  // Sent in this order, replacing libcurl's default of the same name; an empty
  // value is sent as an empty header. "Accept-Encoding" also makes the reply
  // be decompressed before it is handed back.
  std::vector<Header> headers;
  std::optional<std::string> body;  // POST body, sent as given
  // Seconds that the whole exchange may last: connecting (including TLS),
  // sending, every byte of the reply, and any redirects followed. A server
  // that trickles its reply cannot hold the caller beyond it. Empty: no
  // limit of our own.
  std::optional<double> timeout = 30.0;
  // Redirects are followed only within the same scheme, host and port; a
  // redirect anywhere else ends the exchange with the redirect reply itself,
  // so headers and bodies never travel to another origin.
  bool follow_redirects = true;
  // Bytes that the decoded body (and, apart, the header block) may reach;
  // beyond it the exchange fails. Empty: no limit.
  std::optional<std::size_t> reply_limit = kDefaultReplyLimit;
  // Asked about ten times a second while the exchange waits; returning false
  // abandons it (outcome `interrupted`). Lets a caller honour Ctrl-C.
  std::function<bool()> keep_going;
};

struct Response {
  long status = 0;
  std::string body;             // decoded (no transfer or content encoding left)
  std::vector<Header> headers;  // of the final reply, in the order received
  std::string url;              // address of the final reply
};

enum class Outcome {
  reply,    // a reply arrived (whatever its status)
  timeout,  // the exchange did not end within the time-out
  invalid,  // the request itself is unusable (bad address, unsupported scheme)
  failure,  // any other transport failure (refused, unreachable, TLS, reset)
  interrupted,  // keep_going said stop
};

struct Result {
  Outcome outcome = Outcome::failure;
  // Readable text of the failure. With a reply: why the exchange stopped at
  // that reply (a redirect that was not followed), or empty.
  std::string error;
  Response response;
};

// Prepares libcurl for the process; call once from module init (GIL held,
// so initialisation never races). `perform` also makes sure of it.
void initialize();

// Runs one exchange to its end. Never throws; call it without holding the GIL.
Result perform(const Request& request) noexcept;

}  // namespace velmora::support::http
