/*
 * Rotates a frame's body by one bit in place; each function undoes the other when given the same
 * size and header length.
 */
#include "support/wire/transform.hpp"

namespace velmora::support {

void rotate_body_left(unsigned char* frame, std::size_t size, std::size_t header_length) {
  if (size < header_length + 2) return;  // no body between header and end byte
  unsigned char* body = frame + header_length;
  const std::size_t n = size - header_length - 1;
  // Kept before the loop overwrites it: the body 0x80 0x01 has wrap 1 and becomes 0x00 0x03.
  const unsigned char wrap = body[0] >> 7;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    body[i] = static_cast<unsigned char>((body[i] << 1) | (body[i + 1] >> 7));
  }
  body[n - 1] = static_cast<unsigned char>((body[n - 1] << 1) | wrap);
}

void rotate_body_right(unsigned char* frame, std::size_t size, std::size_t header_length) {
  if (size < header_length + 2) return;
  unsigned char* body = frame + header_length;
  const std::size_t n = size - header_length - 1;
  const unsigned char wrap = body[n - 1] & 1;
  // Runs from the end so that body[i - 1] is still unrotated when its low bit is taken.
  for (std::size_t i = n - 1; i > 0; --i) {
    body[i] = static_cast<unsigned char>((body[i] >> 1) | (body[i - 1] << 7));
  }
  body[0] = static_cast<unsigned char>((body[0] >> 1) | (wrap << 7));
}

}  // namespace velmora::support
