#include "support/wire/codecs.hpp"

#include <pybind11/gil_safe_call_once.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmora::support {

namespace {

// The strict big5 codec of the interpreter reads a byte below 0x80 as
// itself and any other byte as the lead of a two-byte pair, which is either
// mapped to one character or an error; nothing else. So the whole codec is
// the mapping of the 128 x 256 pairs, asked of the codec itself once.
class Big5Table {
 public:
  static constexpr std::uint32_t kInvalid = 0xFFFFFFFF;
  static constexpr std::uint32_t kAskCodec = 0xFFFFFFFE;  // not one BMP character: leave it to the codec

  Big5Table() : pairs_(new std::uint32_t[128 * 256]) {
    char pair[2];
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      for (int trail = 0; trail <= 0xFF; ++trail) {
        pair[0] = static_cast<char>(lead);
        pair[1] = static_cast<char>(trail);
        pairs_[index(lead, trail)] = ask_codec(pair);
      }
    }
  }

  std::uint32_t pair(unsigned char lead, unsigned char trail) const { return pairs_[index(lead, trail)]; }

  // Walks `bytes` as the codec does: false at the first byte it would refuse
  // (or that only the codec can answer). `widest` is the widest character met.
  bool walk(std::string_view bytes, std::uint32_t& widest, std::size_t& characters) const {
    widest = 0;
    characters = 0;
    for (std::size_t i = 0; i < bytes.size(); ++characters) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte < 0x80) {
        ++i;
        continue;
      }
      if (i + 1 >= bytes.size()) return false;
      const std::uint32_t c = pair(byte, static_cast<unsigned char>(bytes[i + 1]));
      if (c == kInvalid || c == kAskCodec) return false;
      if (c > widest) widest = c;
      i += 2;
    }
    return true;
  }

 private:
  static std::size_t index(int lead, int trail) { return static_cast<std::size_t>((lead - 0x80) * 256 + trail); }

  static std::uint32_t ask_codec(const char* pair) {
    PyObject* text = PyUnicode_Decode(pair, 2, "big5", "strict");
    if (!text) {
      if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw py::error_already_set();
      PyErr_Clear();
      return kInvalid;
    }
    std::uint32_t c = kAskCodec;
    if (PyUnicode_GET_LENGTH(text) == 1 && PyUnicode_READ_CHAR(text, 0) < 0x10000) c = PyUnicode_READ_CHAR(text, 0);
    Py_DECREF(text);
    return c;
  }

  std::unique_ptr<std::uint32_t[]> pairs_;
};

// The table once read, for readers without the GIL.
std::atomic<const Big5Table*> read_table{nullptr};

const Big5Table& big5_table() {
  // Reading the codec runs Python code, during which another thread may take
  // the GIL and arrive here: a plain function-local static could deadlock.
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<Big5Table*> table;
  const Big5Table* made = table.call_once_and_store_result([] { return new Big5Table(); }).get_stored();
  read_table.store(made, std::memory_order_release);
  return *made;
}

}  // namespace

bool big5_valid(std::string_view bytes) {
  std::uint32_t widest;
  std::size_t characters;
  return big5_table().walk(bytes, widest, characters);
}

void append_big5_utf8(std::string& out, std::string_view bytes) {
  const Big5Table& table = *read_table.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    // A BMP character: two or three bytes of UTF-8.
    const std::uint32_t c = table.pair(byte, static_cast<unsigned char>(bytes[i + 1]));
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      i += 2;
      continue;
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    i += 2;
  }
}

py::str decode_utf8(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::str decode_big5(std::string_view bytes) {
  const Big5Table& table = big5_table();
  std::uint32_t widest;
  std::size_t characters;
  if (table.walk(bytes, widest, characters)) {
    PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(characters), widest < 0x80 ? 0x7F : widest);
    if (!made) throw py::error_already_set();
    const int kind = PyUnicode_KIND(made);
    void* data = PyUnicode_DATA(made);
    Py_ssize_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++at) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte < 0x80) {
        PyUnicode_WRITE(kind, data, at, byte);
        ++i;
      } else {
        PyUnicode_WRITE(kind, data, at, table.pair(byte, static_cast<unsigned char>(bytes[i + 1])));
        i += 2;
      }
    }
    return py::reinterpret_steal<py::str>(made);
  }
  // Invalid bytes: the codec itself raises its own error.
  PyObject* text = PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "big5", "strict");
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

std::vector<std::string_view> split_utf8(std::string_view bytes, char separator) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = bytes.find(separator, start);
    if (at == std::string_view::npos) {
      fields.push_back(bytes.substr(start));
      return fields;
    }
    fields.push_back(bytes.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> split_big5(std::string_view bytes, char separator) {
  std::vector<std::string_view> fields;
  split_big5_into(bytes, separator, fields);
  return fields;
}

void split_big5_into(std::string_view bytes, char separator, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < size;) {
    const char c = data[i];
    if (c == separator) {  // ASCII, so never the lead byte tested below
      fields.emplace_back(data + start, i - start);
      start = ++i;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    i += (byte >= 0x81 && byte <= 0xFE && i + 1 < size) ? 2 : 1;  // a two-byte character is stepped over whole
  }
  fields.emplace_back(data + start, size - start);
}

std::string utf8_of(py::handle text, const char* operation) {
  if (!PyUnicode_Check(text.ptr())) {
    // What the str method would have raised on another type.
    throw py::attribute_error("'" + py::type::handle_of(text).attr("__name__").cast<std::string>() +
                              "' object has no attribute '" + operation + "'");
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!utf8) throw py::error_already_set();
  return std::string(utf8, static_cast<std::size_t>(size));
}

std::string ljust_utf8(py::handle text, std::size_t width) {
  std::string out = utf8_of(text, "ljust");
  const auto chars = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr()));
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

}  // namespace velmora::support
