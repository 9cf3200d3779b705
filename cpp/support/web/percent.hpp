// Percent-encoding of text put into a URL, written once.
#pragma once
#include <string>
#include <string_view>

namespace velmora::support {

// `bytes` (UTF-8) with every byte percent-encoded ("%2F", upper-case hex)
// except ASCII letters, digits, "_.-~" and the ASCII characters of `safe`.
std::string percent_encode(std::string_view bytes, std::string_view safe = {});

}  // namespace velmora::support
