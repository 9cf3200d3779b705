// What the service sends: query replies (head 0x53) and pushes (head 0x52).
// A body holds items after each "|"; an item is a two-character kind and its
// content; content is parts split at "@", the first naming the contract
// (fields split at 0x01) and every part whose first field is a kind code
// carrying one record of that kind.
//
// A reply's records wait in their kind's slot (the newest one wins) until an
// item whose content starts with "0" ends the reply and passes every held
// record to its kind's queue. A push hands each record to the script's
// callback of its kind; no record is built for a kind without a callback.
//
// This is the hot path: the frame is read in place, split natively and the
// records built by the native makers. The frame's end byte is not data, and
// an empty item carries nothing. Each part is guarded on its own: an
// unreadable part or a callback that raises is reported and the rest of the
// frame is still delivered; the reports of one frame are bounded
// (support/clients/tape.hpp, FrameFailures).
#include <vector>

#include "ovtape.hpp"
#include "support/clients/client.hpp"
#include "support/clients/tape.hpp"

namespace velmora::ovtape {

namespace {

namespace tape = velmora::support::tape;
namespace vs = velmora::support;

constexpr unsigned char kHeadReal = 0x52;
constexpr unsigned char kHeadQuery = 0x53;
constexpr const char* kMessageFailure = "wirelink_on_message -Exception ";

struct Buffers {
  std::vector<std::string_view> parts, contract, fields;
};

// Buffers reused from frame to frame of the receive thread; a handler
// re-entered from a callback gets buffers of its own.
class BorrowedBuffers {
 public:
  BorrowedBuffers() : own_(busy() ? new Buffers() : nullptr) { if (!own_) busy() = true; }
  ~BorrowedBuffers() {
    if (own_) {
      delete own_;
    } else {
      busy() = false;
    }
  }
  BorrowedBuffers(const BorrowedBuffers&) = delete;
  BorrowedBuffers& operator=(const BorrowedBuffers&) = delete;
  Buffers& get() { return own_ ? *own_ : shared(); }

 private:
  static bool& busy() {
    thread_local bool in_use = false;
    return in_use;
  }
  static Buffers& shared() {
    thread_local Buffers buffers;
    return buffers;
  }
  Buffers* own_;
};

// The contract of one item's content; `parts` holds the content's parts.
vs::QuoteContract read_contract(std::string_view content, Buffers& b) {
  tape::split(content, '@', b.parts);
  tape::split(b.parts.front(), '\x01', b.contract);
  return contract_of(b.parts.front(), b.contract);
}

void on_reply_item(py::handle self, std::string_view item, Buffers& b, tape::FrameFailures& failures) {
  // The kind is not looked at in a reply.
  const std::string_view content = tape::after_characters(item, 2);
  if (content.empty()) return;
  if (content[0] == '0') {
    for (const KindInfo& info : kinds()) tape::finish_held_reply(self, info.slot, info.queue);
    return;
  }
  tape::require_utf8(item);
  const vs::QuoteContract contract = read_contract(content, b);
  for (const std::string_view part : b.parts) {
    tape::guarded_item(failures, [&] {
      tape::split(part, '\x01', b.fields);
      const int kind = kind_of_code(b.fields.front());
      if (kind < 0) return;
      tape::hold(self, kinds()[kind].slot, maker(kind)(contract, b.fields));
    });
  }
}

void on_pushed_item(py::handle self, std::string_view item, Buffers& b, tape::FrameFailures& failures) {
  if (item.size() <= 2 || item[0] != 'P' || item[1] != 'T') return;
  tape::require_utf8(item);
  const vs::QuoteContract contract = read_contract(item.substr(2), b);
  for (const std::string_view part : b.parts) {
    tape::guarded_item(failures, [&] {
      tape::split(part, '\x01', b.fields);
      const int kind = kind_of_code(b.fields.front());
      if (kind < 0) return;
      py::object callback =
          py::reinterpret_steal<py::object>(PyObject_GetAttr(self.ptr(), kinds()[kind].callback_name));
      if (!callback) throw py::error_already_set();
      if (callback.is_none()) return;  // no record for a kind nobody listens to
      tape::deliver(callback, maker(kind)(contract, b.fields));
    });
  }
}

void on_message(py::handle self, py::handle message) {
  tape::FrameFailures failures(self, kMessageFailure);
  const tape::Frame frame = tape::read_guarded(failures, message);
  if (frame.body.data() == nullptr) return;
  if (frame.head != kHeadQuery && frame.head != kHeadReal) return;
  const bool reply = frame.head == kHeadQuery;
  BorrowedBuffers buffers;
  Buffers& b = buffers.get();
  tape::for_each_item_guarded(failures, tape::without_end(frame.body), [&](std::string_view item) {
    if (reply) {
      on_reply_item(self, item, b, failures);
    } else {
      on_pushed_item(self, item, b, failures);
    }
  });
}

}  // namespace

void bind_dispatch(py::object cls) {
  tape::bind_message_handler<&on_message>(
      cls, "_wirelink_on_message(message): one frame of the market-data service.");
}

}  // namespace velmora::ovtape
