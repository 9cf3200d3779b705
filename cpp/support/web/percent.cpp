/*
 * Escapes text for a URL one byte at a time, so a multi-byte UTF-8 character becomes several
 * escapes.
 */
#include "support/web/percent.hpp"

namespace velmora::support {

std::string percent_encode(std::string_view bytes, std::string_view safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const unsigned char c : bytes) {
    // NUL and non-ASCII bytes are escaped even when `safe` lists them.
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-' || c == '~' ||
                      (c != 0 && c < 0x80 && safe.find(static_cast<char>(c)) != std::string_view::npos);
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Byte 0x7C splits into 7 and 12, giving "%7C".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace velmora::support
