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

  std::vector<std::string_view> records, fields;
  fields.reserve(32);
  // Cut as the decoded text would be: a separator byte that trails a lead
  // byte is part of a character. Only non-ASCII fields are decoded, when built.
  const auto cut = ascii ? &tape::split : &support::split_big5_into;
  cut(frame.body, '|', records);
  for (std::string_view record : records) {
    cut(record, '\x01', fields);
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

void make_record_builders(py::module_ records) {
  auto* table = new Dispatch();
  for (std::size_t i = 0; i < kRecordCodes.size(); ++i) {
    table->makers[i] = support::QuoteMaker(kRecordCodes[i].kind, records, support::FieldText::big5);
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
