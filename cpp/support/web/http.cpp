#include "support/web/http.hpp"

#include <curl/curl.h>

#include "support/web/http_handles.hpp"
#include "support/web/percent.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>

namespace velmora::support::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 30;
constexpr long kLongestPollMs = 100;

bool same_name(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Percent-encodes what may not stand in a URL as sent, keeping what already
// is a valid address (including existing %XX escapes). CR and LF end up
// escaped, so an address can never add a header line.
std::string requote(const std::string& url) {
  return percent_encode(url, "!#$%&'()*+,/:;=?@[]");
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

constexpr double kLongestTimeoutMs = 1e11;  // ~3 years: "no limit" in practice, and no clock overflow
// What libcurl's time-out options hold (a long of milliseconds): ~24 days on
// a 32-bit long; a later deadline is kept by our own loop alone.
constexpr long long kLongestWaitMs = 0x7fffffffLL;

// Scheme, host and port of an absolute address (default port filled in).
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value;
}

// Empty `error` when the address is an absolute http(s) URL.
Origin parse_origin(const std::string& address, std::string& error) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (code != CURLUE_OK) {
    error = std::string("Invalid URL '") + address + "': " + curl_url_strerror(code);
    return {};
  }
  Origin origin{url_part(url.get(), CURLUPART_SCHEME, 0), url_part(url.get(), CURLUPART_HOST, 0),
                url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (origin.scheme != "http" && origin.scheme != "https") {
    error = "No connection adapters were found for '" + address + "'";
  } else if (origin.host.empty()) {
    error = "Invalid URL '" + address + "': No host supplied";
  }
  return origin;
}

// The CA bundle named by the environment, as the usual HTTP tools read it.
const char* environment_setting(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// State of one hop, shared with libcurl's callbacks. The callbacks are
// noexcept and catch everything: an exception must never unwind through
// libcurl, which would skip its clean-up and leave the transfer's sockets
// open. A callback that cannot go on records why and makes libcurl stop.
struct Transfer {
  Response response;
  std::optional<std::size_t> limit;
  std::size_t header_bytes = 0;
  std::size_t expected_length = 0;  // the reply's Content-Length, 0 when not given
  bool encoded = false;             // the body arrives compressed: its decoded size is unknown
  std::string stopped_because;      // set when a callback ended the transfer
};

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string too_large(const char* what, std::size_t limit) {
  return std::string("reply ") + what + " larger than the limit of " + std::to_string(limit) + " bytes";
}

size_t on_body(char* data, size_t size, size_t count, void* state) noexcept {
  auto* transfer = static_cast<Transfer*>(state);
  const std::size_t length = size * count;
  std::string& body = transfer->response.body;
  try {
    if (transfer->limit && length > *transfer->limit - body.size()) {
      transfer->stopped_because = too_large("body", *transfer->limit);
      return 0;
    }
    // One allocation when the length is known ahead (a body sent as it is).
    if (body.empty() && !transfer->encoded && transfer->expected_length > length) {
      body.reserve(std::min(transfer->expected_length, transfer->limit.value_or(SIZE_MAX)));
    }
    body.append(data, length);
  } catch (...) {
    transfer->stopped_because = "out of memory for the reply body";
    return 0;
  }
  return length;
}

// One header line into the reply's headers. Lines that carry no header (a
// name-less or colon-less line, a blank or folded line with nothing to
// continue) are skipped.
void take_header_line(Transfer& transfer, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto& headers = transfer.response.headers;
  if (line.substr(0, 5) == "HTTP/") {
    headers.clear();  // a new reply begins (after "100 Continue" and the like)
    transfer.expected_length = 0;
    transfer.encoded = false;
    return;
  }
  if (!line.empty() && kBlanks.find(line.front()) != std::string_view::npos) {
    const std::string_view more = trimmed(line);
    if (!more.empty() && !headers.empty()) {
      headers.back().value.append(" ").append(more);
    }
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  headers.push_back({std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1)))});
  const Header& header = headers.back();
  if (same_name(header.name, "Content-Length")) {
    char* end = nullptr;
    const unsigned long long length = std::strtoull(header.value.c_str(), &end, 10);
    if (end != header.value.c_str() && *end == '\0') transfer.expected_length = length;
  } else if (same_name(header.name, "Content-Encoding")) {
    transfer.encoded = true;
  }
}

size_t on_header(char* data, size_t size, size_t count, void* state) noexcept {
  auto* transfer = static_cast<Transfer*>(state);
  const std::size_t length = size * count;
  transfer->header_bytes += length;
  if (transfer->limit && transfer->header_bytes > *transfer->limit) {
    transfer->stopped_because = too_large("headers", *transfer->limit);
    return 0;
  }
  try {
    take_header_line(*transfer, std::string_view(data, length));
  } catch (...) {
    transfer->stopped_because = "out of memory for the reply headers";
    return 0;
  }
  return length;
}

Result failed(Outcome outcome, std::string error) {
  Result result;
  result.outcome = outcome;
  result.error = std::move(error);
  return result;
}

// Takes the easy handle out of the multi handle whatever way the exchange
// ends, and clears its options: they point at this exchange's stack. A
// transfer removed before its end has its connection closed by libcurl, so
// an unread reply can never answer a later request.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { added_ = curl_multi_add_handle(multi, easy) == CURLM_OK; }
  ~Attached() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    curl_easy_reset(easy_);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  bool added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_ = false;
};

// One request and its reply, without following redirects, on the thread's
// kept handles, ended at `deadline` (none: no limit of our own). `redirect`
// receives the absolute target of a redirect reply.
Result exchange(const HandleLease& handles, const Request& request, const std::string& address,
                const std::optional<Clock::time_point>& deadline, std::string& redirect) {
  CURL* h = handles.easy();
  CURLM* multi = handles.multi();
  Transfer transfer;
  transfer.limit = request.reply_limit;
  char error_text[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_line = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      headers.release();
      headers.reset(grown);
    }
  };
  for (const Header& header : request.headers) {
    // A line break would let a name or value add header lines of its own.
    if ((header.name + header.value).find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      return failed(Outcome::invalid, "invalid character in header " + header.name);
    }
  }
  Attached attached(multi, h);  // from here on, every way out clears the handle
  if (!attached.added()) return failed(Outcome::failure, "the transfer could not be started");

  bool has_user_agent = false;
  for (const Header& header : request.headers) {
    // Sent in its place among the others; the option makes libcurl decode.
    if (same_name(header.name, "Accept-Encoding")) {
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, header.value.c_str());
    }
    has_user_agent = has_user_agent || same_name(header.name, "User-Agent");
    // libcurl's way of sending a header with no value is "Name;".
    add_line(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  add_line("Expect:");  // no "100-continue" round trip before a body
  if (!has_user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, "velmora");

  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = environment_setting({"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"})) {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  }
  if (const char* directory = environment_setting({"SSL_CERT_DIR"})) {
    curl_easy_setopt(h, CURLOPT_CAPATH, directory);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    return failed(Outcome::invalid, "unsupported method " + request.method);
  }

  // The exchange's one deadline bounds this hop whole: connecting, sending
  // and every byte of the reply. libcurl keeps to it, and so does the loop
  // below, which also ends a transfer that libcurl would let run a little on.
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    const long ms = std::clamp<long long>(left, 1, kLongestWaitMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  }

  bool timed_out = false;
  for (;;) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) return failed(Outcome::failure, curl_multi_strerror(code));
    if (running == 0) break;
    long wait_ms = kLongestPollMs;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) {
        timed_out = true;
        break;
      }
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = std::clamp<long>(static_cast<long>(left_ms), 1, kLongestPollMs);
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    if (request.keep_going && !request.keep_going()) return failed(Outcome::interrupted, "interrupted");
  }

  CURLcode result = CURLE_OK;
  int left_in_queue = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left_in_queue)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == h) result = message->data.result;
  }

  if (timed_out) {
    char text[64];
    std::snprintf(text, sizeof text, "timed out after %g s", *request.timeout);
    return failed(Outcome::timeout, text);
  }
  if (!transfer.stopped_because.empty()) return failed(Outcome::failure, transfer.stopped_because);
  if (result != CURLE_OK) {
    std::string text = error_text[0] ? error_text : curl_easy_strerror(result);
    if (result == CURLE_OPERATION_TIMEDOUT) return failed(Outcome::timeout, std::move(text));
    if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) {
      return failed(Outcome::invalid, std::move(text));
    }
    return failed(Outcome::failure, std::move(text));
  }

  Result done;
  done.outcome = Outcome::reply;
  done.response = std::move(transfer.response);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &done.response.status);
  done.response.url = address;
  char* target = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) redirect = target;
  return done;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

Result follow(const Request& original) {
  Request request = original;
  std::string address = requote(request.url);
  std::string error;
  const Origin origin = parse_origin(address, error);
  if (!error.empty()) return failed(Outcome::invalid, error);

  // One deadline for the whole exchange, redirects included: a server that
  // trickles its reply, or a chain of redirects, cannot stretch it.
  std::optional<Clock::time_point> deadline;
  if (request.timeout) {
    const double ms = std::clamp(*request.timeout * 1000.0, 1.0, kLongestTimeoutMs);
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
  }

  HandleLease handles;
  if (!handles) return failed(Outcome::failure, "out of memory");
  for (int hop = 0;; ++hop) {
    std::string redirect;
    Result result = exchange(handles, request, address, deadline, redirect);
    if (result.outcome != Outcome::reply || !request.follow_redirects ||
        !is_redirect(result.response.status) || redirect.empty()) {
      return result;
    }
    // Another origin gets nothing of ours: the redirect reply is the answer.
    std::string unusable;
    if (!(parse_origin(redirect, unusable) == origin) || !unusable.empty()) {
      result.error = "redirect to another origin refused: " + std::to_string(result.response.status) +
                     " to " + redirect;
      return result;
    }
    if (hop == kMaxRedirects) return failed(Outcome::failure, "Exceeded 30 redirects.");

    // As browsers do: 303, and 301/302 after a POST, continue as a GET
    // without the body and its description.
    const long status = result.response.status;
    if (request.method != "HEAD" &&
        (status == 303 || status == 302 || (status == 301 && request.method == "POST"))) {
      request.method = "GET";
      request.body.reset();
      std::erase_if(request.headers, [](const Header& header) {
        return same_name(header.name, "Content-Type") || same_name(header.name, "Content-Length");
      });
    }
    address = requote(redirect);
  }
}

}  // namespace

Result perform(const Request& request) noexcept {
  try {
    initialize();
    return follow(request);
  } catch (const std::bad_alloc&) {
    return failed(Outcome::failure, "out of memory");
  } catch (const std::exception& error) {
    return failed(Outcome::failure, error.what());
  } catch (...) {
    return failed(Outcome::failure, "unexpected failure in the HTTP client");
  }
}

}  // namespace velmora::support::http
