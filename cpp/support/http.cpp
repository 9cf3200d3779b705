/*
 * Performs one HTTP request through libcurl and blocks until there is a reply, an error, a
 * time-out or a stop asked for by the caller. perform cleans the address, then calls exchange once
 * per hop and itself decides whether a redirect is followed, which happens only within the same
 * origin. exchange builds fresh libcurl handles for its hop and drives them in a polling loop; the
 * callbacks fill a Transfer and stamp the time of the last activity, from which the loop measures
 * idle time. Failures come back as a Result with an outcome and a text.
 */
#include "support/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace velmora::support::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 30;
// Bounds one wait in the polling loop, and so how long `keep_going` can go unasked while the
// network is silent.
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
  // '%' is in the kept set, so "a%20b" passes unchanged while "a b" becomes "a%20b". The test for
  // 0 below is needed because strchr also finds the terminating NUL of the set and would let a
  // zero byte through.
  static const char* kKept = "!#$%&'()*+,/:;=?@[]~-._";
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (unsigned char c : url) {
    if (std::isalnum(c) || (c != 0 && std::strchr(kKept, c) != nullptr)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// These deleters let unique_ptr release libcurl's objects on each way out of a function, early
// returns included.
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The cap keeps the conversion to a clock duration from overflowing: 1e12 ms are 1e18 ns, below
// the 9.2e18 a signed 64-bit count can hold.
constexpr double kLongestTimeoutMs = 1e12;  // ~30 years: "no limit" in practice

// Scheme, host and port of an absolute address (default port filled in).
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Gives the part in lower case, so that origins compare without regard to case, and an empty
// string when the address lacks the part. libcurl allocates the text, so it is copied and then
// released with curl_free.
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
    // A variable that is set but empty is passed over, and the next name gets its turn.
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// State of one hop, shared with libcurl's callbacks.
struct Transfer {
  // `last_activity` is renewed by the callbacks below, and `connected` tells the loop in exchange
  // when its idle limit starts to apply. `uploaded` is the last count seen, kept to tell progress
  // from a mere call.
  Response response;
  Clock::time_point last_activity = Clock::now();
  bool connected = false;
  curl_off_t uploaded = 0;
};

size_t on_body(char* data, size_t size, size_t count, void* state) {
  auto* transfer = static_cast<Transfer*>(state);
  transfer->response.body.append(data, size * count);
  transfer->last_activity = Clock::now();
  // Returning any other count would make libcurl abort the transfer.
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* state) {
  auto* transfer = static_cast<Transfer*>(state);
  const std::size_t length = size * count;
  transfer->last_activity = Clock::now();
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  auto& headers = transfer->response.headers;
  // libcurl passes the header lines of each reply it reads, interim ones included; clearing at the
  // status line leaves those of the last reply.
  if (line.rfind("HTTP/", 0) == 0) {
    headers.clear();  // a new reply begins (after "100 Continue" and the like)
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    if (!headers.empty()) headers.back().value += " " + line.substr(line.find_first_not_of(" \t"));
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // Repeated names stay separate entries in the order received, and a header without a value is
    // kept with an empty one.
    headers.push_back({line.substr(0, colon), std::move(value)});
  }
  return length;
}

// libcurl calls this when the connection is ready, TLS included, just before it sends the request.
// The idle time is counted from here, so a slow connect does not use it up.
int on_connected(void* state, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(state);
  transfer->connected = true;
  transfer->last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(state);
  // libcurl also calls this while nothing moves, so only a changed count is taken as activity.
  // Received data is stamped in on_body and on_header.
  if (uploaded != transfer->uploaded) {
    transfer->uploaded = uploaded;
    transfer->last_activity = Clock::now();
  }
  return 0;
}

Result failed(Outcome outcome, std::string error) {
  Result result;
  result.outcome = outcome;
  result.error = std::move(error);
  return result;
}

// One request and its reply, without following redirects. `redirect`
// receives the absolute target of a redirect reply.
Result exchange(const Request& request, const std::string& address, std::string& redirect) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return failed(Outcome::failure, "out of memory");
  CURL* h = easy.get();
  Transfer transfer;
  char error_text[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_line = [&](const std::string& line) {
    // Appending returns the head of the same list, so the old pointer is released rather than
    // freed before the new one is taken. On failure the old list stays valid and owned.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      headers.release();
      headers.reset(grown);
    }
  };
  bool has_user_agent = false;
  // The set of refused characters is built with an explicit length of 3 so that it includes NUL,
  // at which libcurl, reading C strings, would cut the line.
  for (const Header& header : request.headers) {
    // A line break would let a name or value add header lines of its own.
    if ((header.name + header.value).find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
      return failed(Outcome::invalid, "invalid character in header " + header.name);
    }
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
  // Redirects are left to perform, which checks the origin before each further hop.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The first variable that is set wins, so REQUESTS_CA_BUNDLE goes before the other two. With
  // none set, libcurl keeps its built-in default.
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
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Despite its name, this option must be 0 for on_progress to be called at all.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    const std::string& body = request.body ? *request.body : std::string();
    // The size has to be set before the body: COPYPOSTFIELDS copies that many bytes, and without
    // it would stop at the first NUL. A POST without a body sends an empty one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    return failed(Outcome::invalid, "unsupported method " + request.method);
  }

  // Each network wait is bounded separately: libcurl bounds connecting, and
  // the loop below bounds every pause after the connection stands.
  std::optional<Clock::duration> idle_limit;
  if (request.timeout) {
    // A time-out of 2.5 becomes 2500 ms. Zero and negative values are raised to 1 ms, because
    // libcurl reads 0 as a wish for its default connect time-out. The same limit serves for
    // connecting and for each later pause; the whole transfer has no limit, so a reply that keeps
    // arriving may take longer.
    const double ms = std::clamp(*request.timeout * 1000.0, 1.0, kLongestTimeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms));
    idle_limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
  }

  curl_multi_add_handle(multi.get(), h);
  bool timed_out = false;
  for (;;) {
    int running = 0;
    CURLMcode code = curl_multi_perform(multi.get(), &running);
    if (code != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), h);
      return failed(Outcome::failure, curl_multi_strerror(code));
    }
    if (running == 0) break;
    long wait_ms = kLongestPollMs;
    // Until the connection stands, libcurl's connect time-out is the one that counts.
    if (idle_limit && transfer.connected) {
      const auto left = *idle_limit - (Clock::now() - transfer.last_activity);
      if (left <= Clock::duration::zero()) {
        timed_out = true;
        break;
      }
      // Rounding up keeps a remainder of 0.4 ms from becoming a wait of 0 and a busy loop. With a
      // limit of 2500 ms, silence of 2450 ms gives a wait of 50 ms, and silence of 300 ms gives
      // the full 100.
      const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      wait_ms = std::clamp<long>(static_cast<long>(left_ms), 1, kLongestPollMs);
    }
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr);
    // Asked after each wait, on the calling thread; a false answer abandons the transfer and
    // whatever part of the reply has arrived.
    if (request.keep_going && !request.keep_going()) {
      curl_multi_remove_handle(multi.get(), h);
      return failed(Outcome::interrupted, "interrupted");
    }
  }

  CURLcode result = CURLE_OK;
  int left_in_queue = 0;
  // The outcome must be read before the handle is removed, since a message does not survive the
  // removal.
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left_in_queue)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  curl_multi_remove_handle(multi.get(), h);

  // Tested before `result`, which is still CURLE_OK when the loop gave up on an idle transfer.
  // `timed_out` is set only when there is a limit, so `request.timeout` holds a value here.
  if (timed_out) {
    char text[64];
    std::snprintf(text, sizeof text, "Read timed out (%g s)", *request.timeout);
    return failed(Outcome::timeout, text);
  }
  if (result != CURLE_OK) {
    // libcurl's detailed message is preferred; the buffer stays empty when it has none, and the
    // general text for the code is used. A connect time-out arrives here as
    // CURLE_OPERATION_TIMEDOUT.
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
  // With following switched off, libcurl still works out the absolute target of a Location header.
  // The text belongs to the handle, so it is copied before the handle goes.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) redirect = target;
  return done;
}

bool is_redirect(long status) {
  // Other 3xx replies, such as 304, are handed to the caller as they are.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

void initialize() {
  static std::once_flag once;
  // curl_global_init must not run twice at once; call_once makes concurrent first callers wait
  // until it is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result perform(const Request& original) {
  initialize();
  // Works on a copy, since a redirect may change the method, body and headers for the hops that
  // follow.
  Request request = original;
  std::string address = requote(request.url);
  std::string error;
  const Origin origin = parse_origin(address, error);
  if (!error.empty()) return failed(Outcome::invalid, error);

  for (int hop = 0;; ++hop) {
    std::string redirect;
    Result result = exchange(request, address, redirect);
    if (result.outcome != Outcome::reply || !request.follow_redirects ||
        !is_redirect(result.response.status) || redirect.empty()) {
      return result;
    }
    // Another origin gets nothing of ours: the redirect reply is the answer.
    std::string ignored;
    // Scheme, host and port must all match, so even a move from http to https on the same host is
    // returned to the caller as the 3xx reply. A target that cannot be parsed is returned the same
    // way.
    if (!(parse_origin(redirect, ignored) == origin) || !ignored.empty()) return result;
    // Hop 0 is the original request, so 30 redirects are followed with 31 requests, and a further
    // redirect within the origin from the last one fails.
    if (hop == kMaxRedirects) return failed(Outcome::failure, "Exceeded 30 redirects.");

    // As browsers do: 303, and 301/302 after a POST, continue as a GET
    // without the body and its description.
    const long status = result.response.status;
    // A 307 or 308 repeats the method and body unchanged, and HEAD stays HEAD throughout. The
    // remaining headers are sent again on the next hop, and the time-out starts afresh there.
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

}  // namespace velmora::support::http
