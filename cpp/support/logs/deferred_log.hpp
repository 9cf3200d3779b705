// Log lines whose text is made on the logger's writer thread.
//
// The background logger (velmora.core.logger) publishes this table in a
// capsule; a client module reaches it through `deferred_log()`. Plain C
// types only: the logger and the clients are separate shared objects.
#pragma once
#include <Python.h>

#include <cstddef>

namespace velmora::support {

// The forms of a client's secrets as UTF-8, longest first, to be masked in a
// line on the writer thread without the GIL. Counted references: the writer
// calls `release` once it has masked the line.
struct DeferredMasks {
  std::size_t count;
  const char* const* forms;
  const std::size_t* sizes;
  void (*release)(const DeferredMasks* masks);
};

// Makes a line's text from what the caller kept (`parts`). Runs on the
// writer thread with the GIL held; returns a new reference to a str, or null
// with a Python error set (the line is then lost, the error unraisable).
using DeferredText = PyObject* (*)(PyObject* parts);

// Makes a line's UTF-8 text from the bytes the caller queued (`data`): writes
// it to `out` when it fits in `capacity`, and returns its size either way (a
// larger size is asked again with that much room). Runs on the writer thread
// without the GIL: reads nothing but `data`.
using DeferredBytesText = std::size_t (*)(const char* data, std::size_t size, char* out, std::size_t capacity);

struct DeferredLog {
  // When `logger` is exactly a BackgroundLogger: queues one line, stamped
  // now, whose text `make(parts)` makes later, and takes over the reference
  // to `parts` (a closed logger drops it). Otherwise returns false and takes
  // nothing. Needs the GIL.
  bool (*push)(PyObject* logger, PyObject* parts, DeferredText make);
  // When `logger` is exactly a BackgroundLogger: queues one line, stamped
  // now, whose text is `utf8` (valid UTF-8, copied) with every form in
  // `masks` (may be null) replaced by the mask, then escaped: all of it on
  // the writer thread, without the GIL. Takes over the reference to `masks`
  // (a closed logger or a dropped line releases it). Otherwise returns false
  // and takes nothing. Needs the GIL.
  bool (*push_text)(PyObject* logger, const char* utf8, std::size_t size, const DeferredMasks* masks);
  // As push_text, for the text that `make` makes from a copy of `data`
  // (without the GIL, on the writer thread, before masking).
  bool (*push_made)(PyObject* logger, const char* data, std::size_t size, DeferredBytesText make,
                    const DeferredMasks* masks);
};

inline constexpr const char* kDeferredLogCapsule = "velmora.core.logger._deferred_log";

// The logger's table, imported once; null when the logger cannot be imported.
const DeferredLog* deferred_log();

}  // namespace velmora::support
