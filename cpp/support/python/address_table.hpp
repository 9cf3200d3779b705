// Small tables kept for the process whose entries are found by one or two
// addresses that name the same thing for as long as an entry is used: string
// literals, report layouts, classes whose entries also keep the class's
// version. Open addressing with linear probing; entries never leave.
// Read and written under the GIL.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace velmora::support {

// The slot of `slots` for the pair (first, second): the one `holds` accepts,
// else the first free one (`is_free`) on the pair's probe path; null when
// the table is full.
template <typename Slot, std::size_t N, typename Holds, typename IsFree>
Slot* address_slot(Slot (&slots)[N], const void* first, const void* second, Holds holds, IsFree is_free) {
  static_assert(N >= 2 && std::has_single_bit(N), "a power of two of slots");
  constexpr int kBits = std::countr_zero(N);
  const std::uintptr_t mixed = reinterpret_cast<std::uintptr_t>(first) ^ (reinterpret_cast<std::uintptr_t>(second) >> 4);
  std::size_t at = static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  for (std::size_t probes = 0; probes < N; ++probes, at = (at + 1) & (N - 1)) {
    if (holds(slots[at]) || is_free(slots[at])) return &slots[at];
  }
  return nullptr;
}

}  // namespace velmora::support
