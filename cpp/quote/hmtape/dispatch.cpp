// What the service sends: query replies (head 0x24), one item per frame,
// collected per kind until the reply's end item; and pushes (head 0x23),
// items after each "|", each built into its kind's record and handed to the
// script's callback of that kind.
//
// This is the hot path. The frame is read in place, cut and split natively
// and records are built by the native quote makers, only for kinds whose
// callback is set. Each pushed item is guarded on its own: an unreadable
// item or a callback that raises is reported and the next item goes on; the
// reports of one frame are bounded (support/clients/tape.hpp, FrameFailures).
#include <vector>

#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/clients/tape.hpp"

namespace velmora::hmtape {

namespace {

namespace tape = velmora::support::tape;

constexpr unsigned char kHeadReal = 0x23;
constexpr unsigned char kHeadQuery = 0x24;
constexpr const char* kMessageFailure = "wirelink_on_message -Exception ";

struct Item {
  std::string_view code, payload;
};

// Item code: four characters when the item begins with "X", else two; the
// payload is the rest. An empty item has no first character to look at.
Item cut_item(std::string_view item) {
  if (item.empty()) throw py::index_error("string index out of range");
  // Codes are ASCII; a code that runs into a multi-byte character names no
  // kind, so cutting bytes decides the same as cutting characters.
  const std::size_t width = std::min<std::size_t>(item[0] == 'X' ? 4 : 2, item.size());
  return {item.substr(0, width), item.substr(width)};
}

// Field lists reused from item to item of the thread's frames.
std::vector<std::string_view>& field_buffer() {
  thread_local std::vector<std::string_view> fields;
  return fields;
}

void on_query_reply(py::handle self, std::string_view body) {
  tape::require_utf8(body);
  const Item item = cut_item(body);
  const int kind = kind_of_code(item.code);
  if (kind < 0) return;
  const KindInfo& info = kinds()[kind];
  if (tape::is_end_payload(item.payload)) {
    tape::finish_reply(self, info.slot, info.queue);
    return;
  }
  auto& fields = field_buffer();
  tape::split(item.payload, '@', fields);
  tape::hold(self, info.slot, maker(kind)(fields));
}

void on_pushed_item(py::handle self, std::string_view part) {
  tape::require_utf8(part);
  const Item item = cut_item(part);
  if (tape::is_end_payload(item.payload)) return;
  const int kind = kind_of_code(item.code);
  if (kind < 0) return;
  const KindInfo& info = kinds()[kind];
  py::object callback = py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), info.callback_name));
  if (!callback) throw py::error_already_set();
  if (callback.is_none()) return;  // no record for a kind nobody listens to
  auto& fields = field_buffer();
  tape::split(item.payload, '@', fields);
  py::object record = maker(kind)(fields);
  tape::deliver(callback, record);
}

void on_message(py::handle self, py::handle message) {
  tape::FrameFailures failures(self, kMessageFailure);
  const tape::Frame frame = tape::read_guarded(failures, message);
  if (frame.body.data() == nullptr) return;
  if (frame.head == kHeadQuery) {
    tape::guarded_item(failures, [&] { on_query_reply(self, frame.body); });
    return;
  }
  if (frame.head != kHeadReal) return;
  tape::for_each_item_guarded(failures, frame.body, [&](std::string_view part) { on_pushed_item(self, part); });
}

}  // namespace

void bind_dispatch(py::object cls) {
  tape::bind_message_handler<&on_message>(
      cls, "_wirelink_on_message(message): one frame of the market-data service.");
}

}  // namespace velmora::hmtape
