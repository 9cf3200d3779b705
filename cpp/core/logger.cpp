// BackgroundLogger: one log file per owner, written by a background thread.
//
// log() formats the line on the caller's thread and queues it; one writer
// thread of the process appends queued lines to their files. A line may also
// be queued with what its text is made from (support/logs/deferred_log.hpp): the
// caller then pays for a copy of its values, and the writer makes, escapes
// and stamps the text, with the time of the call; or with its text as UTF-8
// (or bytes it is made from), which the writer makes, masks, escapes and
// stamps without the GIL. A caller never
// waits for the disk, never sees an exception, and an open logger never keeps
// the process alive (the writer is a native thread; pending lines are
// flushed by an exit hook).
#include <cxxabi.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "support/logs/deferred_log.hpp"
#include "support/python/errors.hpp"
#include "support/python/gil.hpp"

namespace py = pybind11;

namespace {

// Lines beyond this many waiting for the disk are dropped (and counted) so a
// stalled disk cannot exhaust memory.
constexpr std::size_t kMaxPending = 200000;
// While lines keep coming the writer takes them in rounds of this length (or
// of this many lines), so that a caller never wakes it: waking a thread costs
// the caller a system call and often a thread switch, tens of microseconds on
// a busy machine, and log lines sit on the path of every order.
constexpr std::chrono::milliseconds kRound{20};
constexpr std::size_t kRoundLines = 4096;
// The writer makes the texts of queued lines with the GIL in slices of this
// many lines, letting the GIL go between slices so that a thread waiting for
// it (the one placing orders) waits for one slice at most.
constexpr std::size_t kSliceLines = 32;

using velmora::support::DeferredBytesText;
using velmora::support::DeferredMasks;
using velmora::support::DeferredText;

struct Sink {
  std::string path;
  std::FILE* file = nullptr;
  std::size_t dropped = 0;
  ~Sink() {
    if (file) std::fclose(file);
  }
};

struct Entry {
  std::shared_ptr<Sink> sink;
  std::string line;
  bool close = false;
  // A line whose text the writer makes: make(parts), stamped with `at`.
  PyObject* parts = nullptr;  // owned; released only with the GIL
  DeferredText make = nullptr;
  timespec at{};
  // A line whose UTF-8 text (in `line`) the writer masks, escapes and stamps
  // with `at`, without the GIL.
  bool raw = false;
  const DeferredMasks* masks = nullptr;  // one reference, released once masked
  // When set, `line` holds what this makes the UTF-8 text from.
  DeferredBytesText made = nullptr;
};

std::string timestamp(const timespec& at);
void append_line_text(std::string& out, py::handle message);
void append_escaped(std::string& out, std::string_view utf8);

// `text` with every form replaced by the mask, forms in their order (longest
// first). On valid UTF-8 a form's bytes are found only where its characters
// are, so this is the replacement of characters that str.replace does.
std::string masked(std::string text, const DeferredMasks& masks) {
  static constexpr std::string_view kMask = "******";
  std::string out;
  for (std::size_t f = 0; f < masks.count; ++f) {
    const std::string_view form(masks.forms[f], masks.sizes[f]);
    if (form.empty()) continue;
    std::size_t at = text.find(form);
    if (at == std::string::npos) continue;
    out.clear();
    std::size_t from = 0;
    do {
      out.append(text, from, at - from);
      out += kMask;
      from = at + form.size();
      at = text.find(form, from);
    } while (at != std::string::npos);
    out.append(text, from, std::string::npos);
    text.swap(out);
  }
  return text;
}

// The line of a queued UTF-8 text; needs no GIL.
void make_raw_line(Entry& entry) {
  std::string text;
  if (entry.made) {
    // Room for most texts at once (a repr is rarely twice its bytes), else
    // asked again with the size it needs.
    text.resize(entry.line.size() * 2 + 64);
    std::size_t size = entry.made(entry.line.data(), entry.line.size(), text.data(), text.size());
    if (size > text.size()) {
      text.resize(size);
      size = entry.made(entry.line.data(), entry.line.size(), text.data(), text.size());
    }
    text.resize(size);
  } else {
    text = std::move(entry.line);
  }
  if (entry.masks) {
    text = masked(std::move(text), *entry.masks);
    entry.masks->release(entry.masks);
    entry.masks = nullptr;
  }
  entry.line = timestamp(entry.at);
  append_escaped(entry.line, text);
  entry.line += '\n';
}

// The writer thread's hold on the GIL: its thread state is made once and
// kept (one made and dropped per round would cost tens of microseconds).
class WriterGil {
 public:
  // False when the interpreter is exiting: no Python work may start then.
  bool take() {
    if (_Py_IsFinalizing()) return false;
    try {
      if (state_) {
        PyEval_RestoreThread(state_);
      } else {
        PyGILState_Ensure();  // never released: the state stays with the thread
      }
    } catch (abi::__forced_unwind&) {
      velmora::support::park_forever();  // the interpreter ended this thread meanwhile
    }
    return true;
  }
  void give() { state_ = PyEval_SaveThread(); }

 private:
  PyThreadState* state_ = nullptr;
};

// The text of a queued line whose text is made here; the line is left empty
// (and not written) when making it fails.
void make_line(Entry& entry) {
  PyObject* text = entry.make(entry.parts);
  Py_CLEAR(entry.parts);
  try {
    if (!text) throw py::error_already_set();
    const py::object owned = py::reinterpret_steal<py::object>(text);
    entry.line = timestamp(entry.at);
    append_line_text(entry.line, owned);
    entry.line += '\n';
  } catch (py::error_already_set& error) {
    entry.line.clear();
    error.discard_as_unraisable("BackgroundLogger line");
  } catch (...) {
    entry.line.clear();
  }
}

// Makes the texts of the batch's queued lines, slice by slice under the GIL.
// When the interpreter is exiting they are lost (their parts kept: nothing
// of Python may be touched then).
void make_lines(std::deque<Entry>& batch, WriterGil& gil) {
  auto next = batch.begin();
  const auto find = [&] {
    while (next != batch.end() && !next->parts) ++next;
  };
  find();
  while (next != batch.end()) {
    if (!gil.take()) {
      for (auto& entry : batch) entry.parts = nullptr;
      return;
    }
    for (std::size_t made = 0; made < kSliceLines && next != batch.end(); ++made) {
      make_line(*next);
      ++next;
      find();
    }
    gil.give();
  }
}

class Writer {
 public:
  static Writer& instance() {
    // Never destroyed: the detached thread may outlive static destruction.
    static Writer* writer = new Writer();
    return *writer;
  }

  // False when the line was dropped (then the caller still owns its parts).
  bool push(Entry entry) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!entry.close && pending_.size() >= kMaxPending) {
        ++entry.sink->dropped;
        return false;
      }
      if (entry.close || pending_.size() + 1 >= kRoundLines) urgent_ = true;
      pending_.push_back(std::move(entry));
      wake = sleeping_ || urgent_;
      sleeping_ = false;
    }
    if (wake) wake_.notify_one();
    return true;
  }

  // Waits (without the GIL) until every queued line is written, at most `limit`.
  void drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    urgent_ = true;
    wake_.notify_one();
    idle_.wait_for(lock, limit, [this] { return pending_.empty() && !busy_; });
  }

 private:
  Writer() { std::thread([this] { run(); }).detach(); }

  void run() {
    WriterGil gil;
    std::deque<Entry> batch;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        busy_ = false;
        idle_.notify_all();
        wake_.wait_for(lock, kRound, [this] { return urgent_; });
        if (pending_.empty()) {
          sleeping_ = true;  // until the next line comes
          wake_.wait(lock, [this] { return !pending_.empty(); });
        }
        sleeping_ = urgent_ = false;
        batch.swap(pending_);
        busy_ = true;
      }
      for (auto& entry : batch) {
        if (entry.raw) make_raw_line(entry);
      }
      make_lines(batch, gil);
      std::FILE* last = nullptr;
      for (auto& entry : batch) write(entry, last);
      for (auto& entry : batch) {
        if (entry.sink->file) std::fflush(entry.sink->file);
      }
      batch.clear();
    }
  }

  static void write(Entry& entry, std::FILE*& last) {
    Sink& sink = *entry.sink;
    if (entry.close) {
      if (sink.file) {
        if (sink.dropped) std::fprintf(sink.file, "(%zu lines dropped)\n", sink.dropped);
        std::fclose(sink.file);
        sink.file = nullptr;
      }
      return;
    }
    if (entry.line.empty()) return;  // a queued text that could not be made
    if (!sink.file) sink.file = std::fopen(sink.path.c_str(), "a");
    if (!sink.file) return;  // unwritable: the line is lost, the caller never knows
    // Two loggers may share one file (a client started again): hand a file's
    // buffer to the disk before writing another, so no line is torn by another's.
    if (last && last != sink.file) std::fflush(last);
    std::fwrite(entry.line.data(), 1, entry.line.size(), sink.file);
    last = sink.file;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Entry> pending_;
  bool busy_ = false;
  bool sleeping_ = false;  // the writer waits for a line and must be woken
  bool urgent_ = false;    // a close, a flush or a full round: write now
};

// "[YYYY-MM-DD HH:MM:SS.mmm] ". The part up to the seconds is made once per
// second (per thread): the local-time conversion and the formatting were a
// good part of every log line's cost.
timespec now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

std::string timestamp(const timespec& ts) {
  struct Second {
    time_t at = -1;
    char text[40] = {};
    int size = 0;
  };
  thread_local Second second;
  if (ts.tv_sec != second.at) {
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    second.size = std::snprintf(second.text, sizeof second.text, "[%04d-%02d-%02d %02d:%02d:%02d.",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                local.tm_min, local.tm_sec);
    second.at = ts.tv_sec;
  }
  const long millis = ts.tv_nsec / 1000000;
  std::string text;
  text.reserve(second.size + 6 + 128);  // the line's text follows
  text.append(second.text, second.size);
  text += static_cast<char>('0' + millis / 100);
  text += static_cast<char>('0' + millis / 10 % 10);
  text += static_cast<char>('0' + millis % 10);
  text += "] ";
  return text;
}

void make_directories(const std::string& directory) {
  std::string partial;
  for (std::size_t i = 0; i <= directory.size(); ++i) {
    if (i == directory.size() || (directory[i] == '/' && i > 0)) {
      partial = directory.substr(0, i);
      if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, partial.c_str());
        throw py::error_already_set();
      }
    }
  }
  // An existing file of that name is no directory: every line would be lost.
  struct stat info {};
  const bool found = ::stat(directory.c_str(), &info) == 0;
  if (!found || !S_ISDIR(info.st_mode)) {
    if (found) errno = EEXIST;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, directory.c_str());
    throw py::error_already_set();
  }
}

// Appends `utf8` to `out` with every character that could end or disguise a
// line escaped: C0 controls and DEL (\n, \r, \t or \xHH), the C1 controls
// (\x80..\x9f, NEL among them) and the Unicode line and paragraph
// separators (\u2028, \u2029). A text from outside (a user id, a server's
// reply) then can never start a line of its own in the log.
void append_escaped(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  // Bytes that never start an escape: printable ASCII and every byte of a
  // multi-byte character but the leads of C1 controls (0xC2) and of the
  // separators (0xE2). Runs of them are copied whole.
  static const auto plain = [] {
    std::array<bool, 256> table{};
    for (int byte = 0x20; byte < 0x100; ++byte) table[byte] = byte != 0x7F && byte != 0xC2 && byte != 0xE2;
    return table;
  }();
  out.reserve(out.size() + utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    std::size_t run = i;
    while (run < utf8.size() && plain[static_cast<unsigned char>(utf8[run])]) ++run;
    out.append(utf8, i, run - i);
    if (run == utf8.size()) break;
    i = run;
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const bool c1 = byte == 0xC2 && i + 1 < utf8.size() &&
                    static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
    const bool separator = byte == 0xE2 && i + 2 < utf8.size() && utf8[i + 1] == '\x80' &&
                           (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9');
    if (byte >= 0x20 && byte != 0x7F && !c1 && !separator) {
      out += utf8[i];
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (separator) {
      out += utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      const unsigned char code = c1 ? static_cast<unsigned char>(utf8[++i]) : byte;
      out += "\\x";
      out += kHex[code >> 4];
      out += kHex[code & 0xF];
    }
  }
}

// The UTF-8 of a line's text, one line whatever it holds; characters that
// have no UTF-8 form (lone surrogates) are written as escapes rather than
// losing the line.
void append_line_text(std::string& out, py::handle message) {
  py::str text(message);
  Py_ssize_t size = 0;
  if (const char* plain = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {  // no copy for most texts
    append_escaped(out, {plain, static_cast<std::size_t>(size)});
    return;
  }
  PyErr_Clear();  // a lone surrogate: encoded with escapes below
  PyObject* utf8 = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace");
  if (!utf8) throw py::error_already_set();
  append_escaped(out, {PyBytes_AS_STRING(utf8), static_cast<std::size_t>(PyBytes_GET_SIZE(utf8))});
  Py_DECREF(utf8);
}

class BackgroundLogger {
 public:
  BackgroundLogger(const std::string& directory, const std::string& log_file_name)
      : sink_(std::make_shared<Sink>()) {
    make_directories(directory);
    sink_->path = directory + "/" + log_file_name;
  }

  void log(py::handle message) noexcept {
    if (closed_) return;
    try {
      // A text with a UTF-8 form is escaped and stamped on the writer.
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_CheckExact(message.ptr()) ? PyUnicode_AsUTF8AndSize(message.ptr(), &size) : nullptr;
      if (utf8) {
        log_text(utf8, static_cast<std::size_t>(size), nullptr, nullptr);
        return;
      }
      PyErr_Clear();
      std::string line = timestamp(now());
      append_line_text(line, message);
      line += '\n';
      Writer::instance().push({sink_, std::move(line)});
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable(__func__);
    } catch (...) {
    }
  }

  void close() noexcept {
    if (closed_) return;
    closed_ = true;
    Writer::instance().push({sink_, {}, true});
  }

  // Queues a line made later from `parts` (see support/logs/deferred_log.hpp);
  // takes over the reference.
  void log_deferred(PyObject* parts, DeferredText make) noexcept {
    if (closed_) {
      Py_DECREF(parts);
      return;
    }
    try {
      Entry entry{sink_, {}};
      entry.parts = parts;
      entry.make = make;
      entry.at = now();
      if (Writer::instance().push(std::move(entry))) return;
    } catch (...) {
    }
    Py_DECREF(parts);
  }

  // Queues a UTF-8 text (or the bytes `made` makes it from), masked and
  // escaped on the writer; takes over the reference to `masks`.
  void log_text(const char* utf8, std::size_t size, const DeferredMasks* masks, DeferredBytesText made) noexcept {
    if (!closed_) {
      try {
        Entry entry{sink_, std::string(utf8, size)};
        entry.raw = true;
        entry.masks = masks;
        entry.made = made;
        entry.at = now();
        if (Writer::instance().push(std::move(entry))) return;
      } catch (...) {
      }
    }
    if (masks) masks->release(masks);
  }

  const std::string& path() const { return sink_->path; }

 private:
  std::shared_ptr<Sink> sink_;
  bool closed_ = false;  // read and written under the GIL
};

PyTypeObject* logger_type = nullptr;

// The logger held by an instance of exactly BackgroundLogger: read from the
// instance's one value slot (the class's only layout), without the cast's
// search of the type's registrations. One never constructed goes through
// the cast, which refuses it as it does.
BackgroundLogger& logger_of(PyObject* logger) {
  auto* instance = reinterpret_cast<py::detail::instance*>(logger);
  if (instance->simple_layout && instance->simple_holder_constructed) {
    if (auto* held = static_cast<BackgroundLogger*>(instance->simple_value_holder[0])) return *held;
  }
  return py::handle(logger).cast<BackgroundLogger&>();
}

bool push_deferred(PyObject* logger, PyObject* parts, DeferredText make) {
  if (Py_TYPE(logger) != logger_type) return false;
  logger_of(logger).log_deferred(parts, make);
  return true;
}

bool push_text(PyObject* logger, const char* utf8, std::size_t size, const DeferredMasks* masks) {
  if (Py_TYPE(logger) != logger_type) return false;
  logger_of(logger).log_text(utf8, size, masks, nullptr);
  return true;
}

bool push_made(PyObject* logger, const char* data, std::size_t size, DeferredBytesText make,
               const DeferredMasks* masks) {
  if (Py_TYPE(logger) != logger_type) return false;
  logger_of(logger).log_text(data, size, masks, make);
  return true;
}

const velmora::support::DeferredLog kDeferredLog{&push_deferred, &push_text, &push_made};

void flush_all(double seconds) {
  velmora::support::ReleasedGil release;
  Writer::instance().drain(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
}

}  // namespace

PYBIND11_MODULE(logger, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "Background log files of the facade and the clients.";
  m.attr("os") = py::module_::import("os");
  m.attr("queue") = py::module_::import("queue");

  py::class_<BackgroundLogger> logger_class(m, "BackgroundLogger");
  logger_type = reinterpret_cast<PyTypeObject*>(logger_class.ptr());
  logger_class
      .def(py::init<const std::string&, const std::string&>(), py::arg("directory"),
           py::arg("log_file_name") = "log.txt")
      .def("log", &BackgroundLogger::log, py::arg("message"))
      .def("close", &BackgroundLogger::close)
      .def_property_readonly("path", &BackgroundLogger::path)
      .def("__repr__", [](const BackgroundLogger& self) {
        return "<BackgroundLogger " + self.path() + ">";
      });

  m.attr("_deferred_log") = py::capsule(static_cast<const void*>(&kDeferredLog),
                                        velmora::support::kDeferredLogCapsule);
  m.def("flush", &flush_all, py::arg("timeout") = 5.0,
        "Waits until every queued line is written (at most `timeout` seconds).");
  py::module_::import("atexit").attr("register")(m.attr("flush"));
}
