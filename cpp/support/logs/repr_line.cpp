/*
 * Splits making a repr line into two steps, so that the costly one needs no Python objects.
 * `pack_repr_line` copies the prefix, the value's raw bytes and the suffix into one flat buffer
 * under the GIL, and picks the function that fits that layout. That function later walks the
 * buffer with a `Reader` and builds the text. Packing and reading share no type tag, so the order
 * of puts in one must match the order of reads in the other.
 */
#include "support/logs/repr_line.hpp"

#include <cstring>

#include "support/logs/repr_text.hpp"

namespace velmora::support {

namespace {

// What a line is made from, in order: the prefix (its size, its bytes); then
// a bytes value (its size, its bytes) or a list (its length, then each text's
// size and UTF-8); then the suffix, the rest.
void put_size(TextBuffer& out, std::size_t size) { out.put(reinterpret_cast<const char*>(&size), sizeof size); }

void put_sized(TextBuffer& out, std::string_view text) {
  put_size(out, text.size());
  out.put(text);
}

// Checks no bounds: a read out of packing order would take text for a size. The views it returns
// point into the packed data.
class Reader {
 public:
  Reader(const char* data, std::size_t size) : at_(data), end_(data + size) {}
  std::size_t size() {
    std::size_t size = 0;
    // Sizes follow text of any length, so they may be unaligned; hence memcpy.
    std::memcpy(&size, at_, sizeof size);
    at_ += sizeof size;
    return size;
  }
  std::string_view sized() {
    const std::size_t length = size();
    const std::string_view text(at_, length);
    at_ += length;
    return text;
  }
  std::string_view rest() const { return {at_, static_cast<std::size_t>(end_ - at_)}; }

 private:
  const char* at_;
  const char* end_;
};

// Text of 300 bytes with a `capacity` of 256 writes nothing and returns 300; the repeat call
// builds it all again.
std::size_t hand_over(const TextBuffer& text, char* out, std::size_t capacity) {
  if (text.size() && text.size() <= capacity) std::memcpy(out, text.data(), text.size());
  return text.size();
}

std::size_t make_bytes_line(const char* data, std::size_t size, char* out, std::size_t capacity) {
  Reader in(data, size);
  TextBuffer text;
  text.put(in.sized());
  const std::string_view value = in.sized();
  append_bytes_repr(text, value.data(), value.size());
  text.put(in.rest());
  return hand_over(text, out, capacity);
}

// Prefix "x=" with the list ['a', 'b'] is packed as 2, x=, 2, 1, a, 1, b and gives x=['a', 'b'].
std::size_t make_texts_line(const char* data, std::size_t size, char* out, std::size_t capacity) {
  Reader in(data, size);
  TextBuffer text;
  text.put(in.sized());
  const std::size_t count = in.size();
  text.put('[');
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text.put(", ", 2);
    const std::string_view item = in.sized();
    append_str_repr(text, item.data(), item.size());
  }
  text.put(']');
  text.put(in.rest());
  return hand_over(text, out, capacity);
}

}  // namespace

DeferredBytesText pack_repr_line(TextBuffer& out, std::string_view prefix, PyObject* value, std::string_view suffix) {
  const std::size_t before = out.size();
  put_sized(out, prefix);
  if (PyBytes_CheckExact(value)) {
    put_sized(out, {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))});
    out.put(suffix);
    return &make_bytes_line;
  }
  if (PyList_CheckExact(value)) {
    const Py_ssize_t count = PyList_GET_SIZE(value);
    put_size(out, static_cast<std::size_t>(count));
    Py_ssize_t i = 0;
    for (; i < count; ++i) {
      PyObject* item = PyList_GET_ITEM(value, i);
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_CheckExact(item) ? PyUnicode_AsUTF8AndSize(item, &size) : nullptr;
      if (!utf8) break;
      put_sized(out, {utf8, static_cast<std::size_t>(size)});
    }
    // An empty list gets here too, with both at 0, and is shown as [].
    if (i == count) {
      out.put(suffix);
      return &make_texts_line;
    }
    PyErr_Clear();  // a lone surrogate has no UTF-8 form
  }
  // Drops the prefix and any items already put before one failed.
  out.cut(before);
  return nullptr;
}

}  // namespace velmora::support
