// The envelope every TCP service shares: a 50-byte header, the body, one end
// byte; the body length sits in header bytes 48 and 49, most significant byte
// first on little-endian hosts (and least significant first elsewhere).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace velmora::support {

inline constexpr std::size_t kHeaderLength = 50;
inline constexpr std::size_t kEndLength = 1;
inline constexpr std::size_t kMaxBodyLength = 65535;

inline std::size_t body_length(const unsigned char* header) {
  const unsigned hi = header[kHeaderLength - 2];
  const unsigned lo = header[kHeaderLength - 1];
  if constexpr (std::endian::native == std::endian::little) return (hi << 8) | lo;
  return hi | (lo << 8);
}

// Writes the two length bytes; n must not exceed kMaxBodyLength.
inline void put_body_length(unsigned char* out, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    out[0] = static_cast<unsigned char>(n >> 8);
    out[1] = static_cast<unsigned char>(n & 0xFF);
  } else {
    out[0] = static_cast<unsigned char>(n & 0xFF);
    out[1] = static_cast<unsigned char>(n >> 8);
  }
}

}  // namespace velmora::support
