// The order service's reversible frame transform. The bytes between the
// header and the end byte are taken as one bit array and rotated by one bit;
// header, end byte and length stay as they are, so a receiver can read the
// header (and cut frames) before undoing it.
#pragma once
#include <cstddef>

namespace velmora::support {

// Rotates frame[header_length, size - 1) left (shift_left) or right by one bit.
void rotate_body_left(unsigned char* frame, std::size_t size, std::size_t header_length);
void rotate_body_right(unsigned char* frame, std::size_t size, std::size_t header_length);

}  // namespace velmora::support
