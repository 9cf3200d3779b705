// Eqtape's frame dispatch, on the link's receive thread: the Big5 body of a
// reply or pushed frame is cut into records at "|" and each record into
// fields at 0x01; records are built natively and go to the reply queues
// (replies) or to the script's data callbacks (pushes; built only for kinds
// whose callback is set).
//
// A body is checked as a whole first, so an invalid Big5 sequence stops the
// frame before any record goes out. After that each record stands on its own:
// one that cannot be built, or whose callback raises, is reported, and the
// records behind it are still delivered; the reports of one frame are bounded
// (support/clients/tape.hpp, FrameFailures).
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "eqtape.hpp"
#include "support/clients/client.hpp"
#include "support/wire/codecs.hpp"
#include "support/python/errors.hpp"
#include "support/clients/tape.hpp"

namespace velmora::eqtape {

namespace {

namespace tape = support::tape;

constexpr unsigned char kHeadReply = 0xA7;
constexpr unsigned char kHeadReal = 0xA8;

// Made once at import, kept for the life of the process.
struct Dispatch {
  support::QuoteMaker makers[kRecordCodes.size()];
  PyObject* slots[kRecordCodes.size()];   // interned callback names
  PyObject* queues[kRecordCodes.size()];  // interned queue names
};
Dispatch* dispatch_table = nullptr;

int code_index(std::string_view code) {
  for (std::size_t i = 0; i < kRecordCodes.size(); ++i) {
    if (kRecordCodes[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

bool all_ascii(std::string_view bytes) {
  // Eight bytes at a time: most bodies are all digits and codes.
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

// The records of a body are cut at "|" as the decoded text would be: a "|"
// that trails the lead byte of a two-byte character is part of it. Eight
// bytes at a time while they hold neither a "|" nor a byte above ASCII.
std::size_t record_end(std::string_view body, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const char* data = body.data();
  const std::size_t size = body.size();
  while (at < size) {
    if (at + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + at, 8);
      const std::uint64_t bars = word ^ (kOnes * '|');
      if (((word | ((bars - kOnes) & ~bars)) & kHighs) == 0) {
        at += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(data[at]);
    if (byte == '|') return at;
    at += (byte >= 0x81 && byte <= 0xFE && at + 1 < size) ? 2 : 1;
  }
  return size;
}

// The fields of a record, cut at 0x01. Only bodies that are ASCII or valid
// Big5 get here, and in those no two-byte character ends in 0x01: every 0x01
// is a cut. Fields are short: a plain scan beats a library search per field.
void cut_fields(std::string_view record, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* data = record.data();
  std::size_t start = 0;
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (data[i] == '\x01') {
      fields.emplace_back(data + start, i - start);
      start = i + 1;
    }
  }
  fields.emplace_back(data + start, record.size() - start);
}

py::object build(int index, std::span<const std::string_view> fields) {
  return dispatch_table->makers[index](fields);
}

void queue_reply(py::handle self, int index, std::span<const std::string_view> fields) {
  py::object record = build(index, fields);
  py::object queue = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), dispatch_table->queues[index]));
  if (!queue) throw py::error_already_set();
  support::client::put_answer(queue, record);
}

void push_record(py::handle self, int index, std::span<const std::string_view> fields) {
  py::object callback =
      py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), dispatch_table->slots[index]));
  if (!callback) throw py::error_already_set();
  if (callback.is_none()) return;  // no record is built for a kind nobody listens to
  py::object record = build(index, fields);
  tape::deliver(callback, record);
}

void on_message(py::handle self, py::handle message) {
  tape::FrameFailures failures(self, "wirelink_on_message -Exception ", &report_from_link);
  tape::Frame frame;
  bool ascii = true;
  bool readable = false;
  tape::guarded_item(failures, [&] {
    frame = tape::read_frame(message);
    if (!frame.body.empty()) frame.body.remove_suffix(1);  // the end byte
    // The whole body is checked before any record goes out; the codec
    // itself then words the error.
    ascii = all_ascii(frame.body);
    if (!ascii && !support::big5_valid(frame.body)) support::decode_big5(frame.body);
    readable = true;
  });
  if (!readable) return;
  const unsigned char head = frame.head;
  if (head != kHeadReply && head != kHeadReal) return;

  std::vector<std::string_view> fields;
  fields.reserve(32);
  const std::string_view body = frame.body;
  for (std::size_t start = 0; start <= body.size();) {
    const std::size_t end = record_end(body, start);
    cut_fields(body.substr(start, end - start), fields);
    start = end + 1;
    const std::span<const std::string_view> values(fields.data() + 1, fields.size() - 1);
    if (head == kHeadReal && values.empty()) continue;
    const int index = code_index(fields[0]);
    if (index < 0) continue;
    tape::guarded_item(failures, [&] {
      if (head == kHeadReply) {
        queue_reply(self, index, values);
      } else {
        push_record(self, index, values);
      }
    });
  }
  failures.finish();
}

}  // namespace

void make_record_builders(py::module_ records, py::module_ module) {
  auto* table = new Dispatch();
  for (std::size_t i = 0; i < kRecordCodes.size(); ++i) {
    table->makers[i] = support::QuoteMaker(kRecordCodes[i].kind, records, support::FieldText::big5);
    // Most texts of an item repeat from item to item (notes, flags, units,
    // the codes and names of the stocks pushed again).
    table->makers[i].reuse_texts();
    table->makers[i].named_in(module);
    table->slots[i] = tape::name(kRecordCodes[i].slot);
    table->queues[i] = tape::name(kRecordCodes[i].queue);
  }
  dispatch_table = table;
}

void bind_dispatch(py::object cls) {
  tape::bind_message_handler<&on_message>(
      cls, "_wirelink_on_message(message): one frame of the securities market-data service.");
}

}  // namespace velmora::eqtape
