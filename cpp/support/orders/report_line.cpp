/*
 * Logs one order report as a line holding its function code and the list of its body's parts. For
 * a body readable as Big5, log_report_line packs the line's opening text and the raw body into one
 * block and hands it to the log with make_report_line, which does the splitting, decoding and
 * quoting from that block alone. Otherwise, or when log_made returns false, the line is made from
 * the frame's fields.
 */
#include "support/orders/report_line.hpp"

#include <cstring>
#include <string>

#include "support/clients/client.hpp"
#include "support/orders/service.hpp"
#include "support/logs/repr_text.hpp"
#include "support/logs/text_buffer.hpp"
#include "support/wire/codecs.hpp"

namespace velmora::support::order_client {

namespace {

constexpr char kBodySeparator = '\x01';

// The queued bytes: the prefix's size, the prefix, then the body.
std::size_t make_report_line(const char* data, std::size_t size, char* out, std::size_t capacity) {
  std::size_t prefix_size = 0;
  // Copied out bytewise, as `data` need not be aligned for a size_t.
  std::memcpy(&prefix_size, data, sizeof prefix_size);
  const std::string_view prefix(data + sizeof prefix_size, prefix_size);
  const std::string_view body(prefix.data() + prefix.size(), size - sizeof prefix_size - prefix.size());
  TextBuffer text;
  text.put(prefix);
  text.put('[');
  std::string utf8;
  std::size_t start = 0;
  // The separator is never the second byte of a Big5 character: the parts
  // are those of the decoded text split at it.
  for (std::size_t i = 0; i <= body.size(); ++i) {
    // The pass at i == body.size() closes the last part, so an empty body still gives one empty
    // part. For A, \x01, B, i = 1 emits A and sets start to 2, then i = 3 emits B.
    if (i < body.size() && body[i] != kBodySeparator) continue;
    // Zero only before the first part, even an empty one, since start becomes i + 1.
    if (start) text.put(", ", 2);
    utf8.clear();
    append_big5_utf8(utf8, body.substr(start, i - start));
    append_str_repr(text, utf8.data(), utf8.size());
    start = i + 1;
  }
  text.put(']');
  // A line over `capacity` is not copied at all, never cut; the size returned is still the full
  // one.
  if (text.size() && text.size() <= capacity) std::memcpy(out, text.data(), text.size());
  return text.size();
}

}  // namespace

void log_report_line(py::handle self, const ServiceFrame& frame) {
  TextBuffer prefix;
  prefix.put("wirelink_on_message -function ");
  const std::string_view function = frame.function_field();
  append_bytes_repr(prefix, function.data(), function.size());
  prefix.put(" reply ");
  if (frame.big5_readable()) {
    const std::string_view body = frame.body();
    TextBuffer data;
    const std::size_t prefix_size = prefix.size();
    // The length goes first because the body follows the prefix with no mark between them.
    data.put(reinterpret_cast<const char*>(&prefix_size), sizeof prefix_size);
    data.put(prefix.view());
    data.put(body);
    if (client::log_made(self, data.view(), &make_report_line)) return;
  }
  client::log_repr(self, prefix.view(), frame.fields());
}

}  // namespace velmora::support::order_client
