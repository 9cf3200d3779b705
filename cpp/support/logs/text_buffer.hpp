// A growing run of bytes for texts made per order (log lines, request
// bodies): its appends are inlined, where std::string's are calls into the
// C++ runtime, hundreds of them per order. Lines of usual length stay in the
// buffer's own storage.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace velmora::support {

class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  [[gnu::always_inline]] void put(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  [[gnu::always_inline]] void put(const char* text, std::size_t size) {
    if (size == 0) return;  // an empty view may have no data at all, which memcpy must not be given
    if (capacity_ - size_ < size) grow(size);
    std::memcpy(data_ + size_, text, size);
    size_ += size;
  }
  void put(std::string_view text) { put(text.data(), text.size()); }
  void reserve_more(std::size_t size) {
    if (capacity_ - size_ < size) grow(size);
  }
  // Drops what was put after the first `size` bytes.
  void cut(std::size_t size) {
    if (size < size_) size_ = size;
  }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }

 private:
  // Out of line: the appends stay small enough to inline.
  [[gnu::noinline]] void grow(std::size_t more) {
    std::size_t capacity = capacity_ * 2;
    if (capacity - size_ < more) capacity = size_ + more;
    std::unique_ptr<char[]> larger(new char[capacity]);
    std::memcpy(larger.get(), data_, size_);
    heap_ = std::move(larger);
    data_ = heap_.get();
    capacity_ = capacity;
  }

  char own_[512];
  std::unique_ptr<char[]> heap_;
  char* data_ = own_;
  std::size_t size_ = 0;
  std::size_t capacity_ = sizeof own_;
};

}  // namespace velmora::support
