// Reading and writing DER values (tag, length, content) for the checks and
// re-encodings that OpenSSL's own decoders do not offer.
#pragma once
#include <string>
#include <string_view>

namespace velmora::support::der {

// Identifier bytes of the universal types used here.
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kNull = 0x05;
constexpr unsigned char kObject = 0x06;
constexpr unsigned char kUtcTime = 0x17;
constexpr unsigned char kGeneralizedTime = 0x18;
constexpr unsigned char kSequence = 0x30;
// [n] EXPLICIT, constructed, context class.
constexpr unsigned char context(unsigned n) { return static_cast<unsigned char>(0xA0 | n); }

struct Value {
  unsigned char tag = 0;  // the first identifier byte
  std::string_view content;
  std::string_view whole;  // identifier, length and content
};

// Reads consecutive values from DER data. Refuses what DER does not allow
// (indefinite or non-minimal lengths) and values running past the end.
class Reader {
 public:
  explicit Reader(std::string_view data) : rest_(data) {}
  bool done() const { return rest_.empty(); }
  // The next value; false (and nothing consumed) when there is none that
  // can be read.
  bool next(Value& out);
  // The next value when its tag is `tag`; false otherwise.
  bool next_if(unsigned char tag, Value& out);

 private:
  std::string_view rest_;
};

// An INTEGER's content holds a non-negative number in its shortest form.
bool is_unsigned_integer(std::string_view content);
// The value of an INTEGER's content when it is a non-negative number in its
// shortest form no greater than `limit`; -1 otherwise.
long long small_unsigned(std::string_view content, long long limit);

// Dotted text of an OBJECT IDENTIFIER's content ("1.2.840.10045.2.1");
// empty when the content is not a valid identifier.
std::string dotted_oid(std::string_view content);

// One DER value of `tag` around `content`.
std::string encode(unsigned char tag, std::string_view content);

}  // namespace velmora::support::der
