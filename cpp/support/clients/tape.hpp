// What the market-data clients (the domestic and the foreign futures tapes)
// share in reading what their service sends: the frame the link delivers,
// cutting its body into items and fields without copying, the guard that
// keeps one bad item from dropping the rest of a frame, the collection of
// multi-frame query replies into their answer queues, and the test that
// matches an answer to the product a query asked for.
//
// All of it runs on the link's receive thread with the GIL held (the link
// delivers every frame of one read under one acquisition); nothing here
// waits. Records are built by the native quote makers (support/records/quotes.hpp).
#pragma once
#include <pybind11/pybind11.h>

#include <string_view>
#include <vector>

#include "support/python/errors.hpp"

namespace velmora::support::tape {
namespace py = pybind11;

// One frame as the link hands it over: the head byte and the body, the
// frame's end byte included (so the last field of the last item ends with a
// line feed, as the records expect). The views point into `message`, which
// the caller keeps alive.
struct Frame {
  unsigned char head = 0;
  std::string_view body;
};
// Raises ValueError for a frame shorter than its header and TypeError for
// anything that is not bytes.
Frame read_frame(py::handle message);

// Splits `text` at every `separator` into `out` (cleared first); empty parts
// stay in their places. ASCII separators never occur inside a UTF-8
// sequence, so splitting the bytes equals decoding first and splitting after.
void split(std::string_view text, char separator, std::vector<std::string_view>& out);

// Raises the UnicodeDecodeError that bytes.decode("utf-8") would raise when
// `bytes` is not valid UTF-8.
void require_utf8(std::string_view bytes);

// Whether `bytes` is exactly the frame end byte: the payload of an item that
// ends a query reply.
inline bool is_end_payload(std::string_view bytes) { return bytes.size() == 1 && bytes[0] == '\n'; }

// The failures of one frame. The first `kReportedPerFrame` are reported
// whole (prefix and text, to on_error and the log); the ones after them are
// only counted, and `finish` reports how many there were in one line. A frame
// of thousands of bad items then costs a few reports, not one per item.
// A report goes to on_error when it is set, then to the client's log, secrets
// masked; an exception raised by on_error or the log leaves to the caller.
class FrameFailures {
 public:
  static constexpr int kReportedPerFrame = 3;
  // `report` takes the whole text; by default on_error, then the log.
  using Reporter = void (*)(py::handle self, py::handle text);
  FrameFailures(py::handle self, const char* prefix, Reporter report = nullptr)
      : self_(self), prefix_(prefix), report_(report) {}
  FrameFailures(const FrameFailures&) = delete;
  FrameFailures& operator=(const FrameFailures&) = delete;

  // One ordinary failure of an item.
  void add(const py::error_already_set& error);
  // After the frame: "<prefix><n> more failures in this frame" when failures
  // went uncounted. Call it on the frame's every way out but an exception.
  void finish() {
    if (failures_ > kReportedPerFrame) report_unreported();
  }

 private:
  void send(py::handle text);
  void report_unreported();

  py::handle self_;
  const char* prefix_;
  Reporter report_;
  int failures_ = 0;
};

// Calls `on_item(item)` for each item of a frame body: the texts after the
// "|" bars, each up to the next. The part before the first bar is not an
// item; a body without a bar has none.
template <typename OnItem>
void for_each_item(std::string_view body, OnItem&& on_item) {
  std::size_t bar = body.find('|');
  if (bar == std::string_view::npos) return;
  for (;;) {
    body = body.substr(bar + 1);
    bar = body.find('|');
    on_item(bar == std::string_view::npos ? body : body.substr(0, bar));
    if (bar == std::string_view::npos) break;
  }
}

// Runs `body` for one item (or one whole frame). An ordinary exception goes
// to `failures` and the next item goes on; SystemExit and its kin leave to
// the link, which drops the connection.
template <typename Body>
void guarded_item(FrameFailures& failures, Body&& body) {
  try {
    as_python_error(body);
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    failures.add(error);
  }
}

// Each item of a frame body (for_each_item) guarded on its own: `on_item`
// (item) runs for every item whatever the others did; then the frame's
// failures are finished.
template <typename OnItem>
void for_each_item_guarded(FrameFailures& failures, std::string_view body, OnItem&& on_item) {
  for_each_item(body, [&](std::string_view item) { guarded_item(failures, [&] { on_item(item); }); });
  failures.finish();
}

// read_frame guarded as one item: a frame that cannot be read leaves its
// failure in `failures` and comes back empty (a null body).
inline Frame read_guarded(FrameFailures& failures, py::handle message) {
  Frame frame;
  guarded_item(failures, [&] { frame = read_frame(message); });
  return frame;
}

// Calls a data callback with its one record; its exception leaves as
// py::error_already_set (guarded_item reports it).
void deliver(py::handle callback, py::handle record);

// Reply collection. A data item of a reply replaces the record held in the
// kind's slot; the reply's end puts what the slot holds (None when no data
// item came) on the kind's answer queue and empties the slot.
void hold(py::handle self, PyObject* slot, py::handle record);
void finish_reply(py::handle self, PyObject* slot, PyObject* queue);
// The same for a service whose reply end closes every kind at once: only a
// slot that holds a record is passed on (nothing is queued for a kind the
// reply did not carry).
void finish_held_reply(py::handle self, PyObject* slot, PyObject* queue);

// The body without the frame's end byte: fields of the last item end where
// the service's data ends.
inline std::string_view without_end(std::string_view body) {
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  return body;
}

// Cuts the first `count` characters (UTF-8 sequences, not bytes) off `text`;
// the rest is what follows them (empty when the text is shorter).
std::string_view after_characters(std::string_view text, std::size_t count);

// Whether `answer` (a record, or None for a reply without data) answers a
// query about `wanted`: None is taken (it names no product); a record only
// when its attribute `key` equals `wanted`.
bool answers(py::handle answer, PyObject* key, py::handle wanted);

// An interned attribute name, kept for the life of the process.
PyObject* name(const char* text);

// Makes `Handler(self, message)` the method `_wirelink_on_message` of the
// client class `cls`, with the help text `doc`: a plain vectorcall function,
// which the link calls once per frame without the generic binding layer's
// argument dispatch. `message` may be given by position or by name.
using MessageHandler = void (*)(py::handle self, py::handle message);
PyObject* run_message_handler(MessageHandler handler, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames);
void bind_method(py::object cls, PyMethodDef* definition);

template <MessageHandler Handler>
void bind_message_handler(py::object cls, const char* doc) {
  static PyMethodDef definition = {
      "_wirelink_on_message",
      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
          +[](PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
            return run_message_handler(Handler, args, nargs, kwnames);
          })),
      METH_FASTCALL | METH_KEYWORDS, doc};
  bind_method(cls, &definition);
}

}  // namespace velmora::support::tape
