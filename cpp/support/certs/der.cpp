/*
 * Splits DER bytes into tag, length and content, and builds new values in the same layout. Reader
 * holds just the unread remainder and advances it only after a value has passed its checks, so
 * done() tells leftover data from a clean end. Nested values are read by giving a Value's content
 * to another Reader. The views point into the caller's buffer, which must outlive them.
 */
#include "support/certs/der.hpp"

namespace velmora::support::der {

bool Reader::next(Value& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(rest_.data());
  const std::size_t size = rest_.size();
  std::size_t at = 0;
  if (size < 2) return false;
  const unsigned char tag = bytes[at++];
  if ((tag & 0x1F) == 0x1F) {  // high tag number: base-128 digits follow
    while (at < size && (bytes[at] & 0x80)) ++at;
    // The loop stops on the last digit of the tag number; a length byte must still follow it.
    if (++at >= size) return false;
  }
  const unsigned char first = bytes[at++];
  std::size_t length = first;
  if (first & 0x80) {
    const std::size_t count = first & 0x7F;
    // Indefinite (0x80) or longer than any data here; leading zero bytes
    // and long forms of short lengths are not DER.
    if (count == 0 || count > sizeof(std::size_t) || size - at < count || bytes[at] == 0) return false;
    length = 0;
    // 0x82 0x01 0x00 gives 256, while 0x81 0x7F gives 127, which fits the short form and is
    // refused.
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[at++];
    if (length < 0x80) return false;
  }
  // Subtracting avoids the overflow that `at + length` could have with a huge length.
  if (size - at < length) return false;
  out.tag = tag;
  out.content = rest_.substr(at, length);
  out.whole = rest_.substr(0, at + length);
  rest_.remove_prefix(at + length);
  return true;
}

bool Reader::next_if(unsigned char tag, Value& out) {
  if (rest_.empty() || static_cast<unsigned char>(rest_.front()) != tag) return false;
  return next(out);
}

bool is_unsigned_integer(std::string_view content) {
  if (content.empty()) return false;
  const auto first = static_cast<unsigned char>(content[0]);
  if (first & 0x80) return false;  // negative
  // A leading zero byte is only needed before a byte with its top bit set.
  return !(first == 0 && content.size() > 1 && !(static_cast<unsigned char>(content[1]) & 0x80));
}

long long small_unsigned(std::string_view content, long long limit) {
  // Eight bytes are the most that the shifts below can hold without losing bits.
  if (!is_unsigned_integer(content) || content.size() > 8) return -1;
  unsigned long long value = 0;
  for (const char byte : content) value = (value << 8) | static_cast<unsigned char>(byte);
  return value <= static_cast<unsigned long long>(limit) ? static_cast<long long>(value) : -1;
}

std::string dotted_oid(std::string_view content) {
  std::string text;
  unsigned long long arc = 0;
  bool first = true;
  bool pending = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto byte = static_cast<unsigned char>(content[i]);
    if (!pending && byte == 0x80) return {};  // padded arc
    // Tested before the shift, which would otherwise push the top bits out.
    if (arc > (~0ULL >> 7)) return {};       // arc too large to hold
    arc = (arc << 7) | (byte & 0x7F);
    pending = (byte & 0x80) != 0;
    if (pending) continue;
    if (first) {
      // The first number packs two arcs: 42 gives "1.2" and 85 gives "2.5".
      const unsigned long long top = arc < 40 ? 0 : (arc < 80 ? 1 : 2);
      text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
      first = false;
    } else {
      text += "." + std::to_string(arc);
    }
    arc = 0;
  }
  return pending ? std::string() : text;
}

std::string encode(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t size = content.size();
  if (size < 0x80) {
    out += static_cast<char>(size);
  } else {
    std::string digits;
    for (std::size_t rest = size; rest; rest >>= 8) digits.insert(digits.begin(), static_cast<char>(rest & 0xFF));
    // 300 bytes of content give the length bytes 0x82 0x01 0x2C.
    out += static_cast<char>(0x80 | digits.size());
    out += digits;
  }
  out.append(content);
  return out;
}

}  // namespace velmora::support::der
