// Limiter: a fixed-window request counter. At most `countm_max` requests per
// window of `minute_MAX` milliseconds (0 means no limit); every decision is
// traced on the console.
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "support/logs/text_buffer.hpp"
#include "support/python/errors.hpp"
#include "support/python/kit.hpp"
#include "support/python/methods.hpp"
#include "support/python/names.hpp"
#include "support/records/records.hpp"

namespace py = pybind11;
using velmora::support::TextBuffer;

namespace {

py::handle this_module;
py::handle builtins_module;
py::handle builtins_dict;    // where a function's `print` is found
py::handle builtin_print;    // builtins.print as the interpreter made it
py::handle native_on_trace;  // Limiter.onTracem as this module made it
py::handle on_trace_member;  // what the class holds as onTracem: the method as bound to it
py::handle sys_dict;         // the sys module's namespace: sys.stdout as it stands now
py::handle line_end;         // "\n"
PyTypeObject* text_stream_type;  // io.TextIOWrapper, the type of the interpreter's own sys.stdout
PyTypeObject* limiter_type;      // Limiter as this module made it

// Every request runs this: attribute names interned once (support/python/names.hpp).
py::handle N(const char* literal) { return velmora::support::name(literal); }

// Read through the module's `time` (the interpreter's time.time()), so a
// script or test pinning that clock pins the limiter too.
py::object now_seconds() {
  // A plain module's attribute named `time` is its namespace's entry.
  const auto attribute = [](py::handle holder, py::handle key) -> py::object {
    if (PyModule_CheckExact(holder.ptr())) {
      PyObject* found = PyDict_GetItemWithError(PyModule_GetDict(holder.ptr()), key.ptr());  // borrowed
      if (found) return py::reinterpret_borrow<py::object>(found);
      if (PyErr_Occurred()) throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(holder).attr(key);
  };
  const py::object clock = attribute(attribute(this_module, N("time")), N("time"));
  PyObject* seconds = PyObject_CallNoArgs(clock.ptr());
  if (!seconds) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(seconds);
}

// A limit or window must be a number, or every later request would fail on
// it: refused here, so that a client whose settings hold anything else fails
// to start, with the reason, instead of failing at each order or query.
void require_number(py::handle value, const char* name) {
  const bool number = (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()));
  if (!number) {
    throw py::type_error(std::string(name) + " must be a number, not " + Py_TYPE(value.ptr())->tp_name);
  }
  if (PyFloat_Check(value.ptr()) && std::isnan(PyFloat_AS_DOUBLE(value.ptr()))) {
    throw py::value_error(std::string(name) + " must be a number, not nan");
  }
}

void init(py::object self, py::object countm_max, py::object minute_MAX) {
  require_number(countm_max, "countm_max");
  require_number(minute_MAX, "minute_MAX");
  self.attr(N("_Countm_MAX")) = countm_max;
  self.attr(N("_minute_MAX")) = minute_MAX;
  self.attr(N("_Countm")) = py::int_(0);
  self.attr(N("_start_time")) = py::none();
}

// print(message) as the builtin does it with its defaults: the text, then
// the line end, each written to sys.stdout as it stands now, through that
// stream's `write` as it stands now. The names are interned ones and `write`
// is called without a bound method made for it: the same lookups, less work.
// `message` is made only when it is written (`make(with_line_end)`): to the
// interpreter's own text stream, whose `write` is its type's own, the text
// and the line end go in one write, which leaves the same characters in the
// stream as two.
template <typename Make>
void print_made(Make make) {
  static const py::handle stdout_key = N("stdout"), write = N("write");
  PyObject* out = PyDict_GetItemWithError(sys_dict.ptr(), stdout_key.ptr());  // borrowed
  if (!out) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
    throw py::error_already_set();
  }
  if (out == Py_None) return;
  const py::object file = py::reinterpret_borrow<py::object>(out);  // kept while it writes
  if (Py_TYPE(out) == text_stream_type) {
    PyObject** own = _PyObject_GetDictPtr(out);
    const int shadowed = own && *own ? PyDict_Contains(*own, write.ptr()) : 0;
    if (shadowed < 0) throw py::error_already_set();
    if (!shadowed) {
      velmora::support::call_method(file, write, {make(true)});
      return;
    }
  }
  const py::object message = make(false);
  for (py::handle text : {py::handle(message), line_end}) velmora::support::call_method(file, write, {text});
}

void print_line(py::handle message) {
  print_made([&](bool with_line_end) {
    if (!with_line_end) return py::reinterpret_borrow<py::object>(message);
    PyObject* text = PyUnicode_Concat(message.ptr(), line_end.ptr());
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
  });
}

// `print` as a function of this module finds it: the module's own name
// first (a script silencing one module sets it there), then the builtin.
// Borrowed; null (with the lookup's error) when neither holds it.
PyObject* current_print() {
  const py::handle key = N("print");
  PyObject* own = PyDict_GetItemWithError(PyModule_GetDict(this_module.ptr()), key.ptr());  // borrowed
  if (own || PyErr_Occurred()) return own;
  return PyDict_GetItemWithError(builtins_dict.ptr(), key.ptr());  // borrowed
}

// Whether `print` in a function of this module's is still the builtin.
bool print_is_builtin() {
  PyObject* current = current_print();
  if (!current && PyErr_Occurred()) throw py::error_already_set();
  return current == builtin_print.ptr();
}

// Whether `self.onTracem` is the class's own method, read without making
// the bound method.
bool native_trace_hook(py::handle self) {
  return velmora::support::finds_method(self, N("onTracem"), on_trace_member.ptr());
}

void trace(py::handle self, py::handle message) {
  if (native_trace_hook(self)) {
    if (print_is_builtin()) {
      print_line(message);  // what onTracem would do, without two calls through the interpreter
      return;
    }
  }
  const py::object hook = self.attr(N("onTracem"));
  if (PyMethod_Check(hook.ptr()) && PyMethod_GET_FUNCTION(hook.ptr()) == native_on_trace.ptr() &&
      print_is_builtin()) {
    print_line(message);
  } else {
    hook(message);
  }
}

// Where the limiter's state is read and written. While the limiter is an
// instance of the class as this module made it (nothing on the class added,
// replaced or removed since it was checked), its attributes are the entries
// of its namespace and are read and written there directly; otherwise
// through the attribute lookup.
class StateAccess {
 public:
  // The namespace is held while the access lasts: code a step runs (the
  // clock is a script's to set) may give the instance another.
  explicit StateAccess(py::handle self)
      : self_(self), held_(py::reinterpret_borrow<py::object>(plain_namespace(self))), namespace_(held_.ptr()) {}

  bool direct() const { return namespace_ != nullptr; }
  py::handle self() const { return self_; }
  // The attribute's value (one missing from the namespace is looked up, and
  // the lookup says it is missing).
  py::object find(py::handle key) const {
    if (namespace_) {
      if (PyObject* found = PyDict_GetItemWithError(namespace_, key.ptr())) {
        return py::reinterpret_borrow<py::object>(found);
      }
      if (PyErr_Occurred()) throw py::error_already_set();
    }
    return self_.attr(key);
  }
  void set(py::handle key, py::handle value) const {
    const int failed = namespace_ ? PyDict_SetItem(namespace_, key.ptr(), value.ptr())
                                  : PyObject_SetAttr(self_.ptr(), key.ptr(), value.ptr());
    if (failed) throw py::error_already_set();
  }
  // Whether `self.onTracem` is the class's own method (see native_trace_hook).
  bool native_hook() const {
    if (!namespace_) return native_trace_hook(self_);
    const int shadowed = PyDict_Contains(namespace_, N("onTracem").ptr());
    if (shadowed < 0) throw py::error_already_set();
    return !shadowed;
  }

 private:
  // The namespace of an instance of the class as checked, or null.
  static PyObject* plain_namespace(py::handle self) {
    PyTypeObject* type = Py_TYPE(self.ptr());
    if (type != limiter_type) return nullptr;
    static unsigned int checked_version = 0;  // of the class when last found plain
    if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) || type->tp_version_tag != checked_version) {
      if (!plain_class(type)) return nullptr;
      checked_version = type->tp_version_tag;
    }
    PyObject** own = _PyObject_GetDictPtr(self.ptr());
    return own && *own && PyDict_CheckExact(*own) ? *own : nullptr;
  }
  // The attribute lookup of the class's instances finds the state in the
  // instance's namespace and onTracem on the class as made here. True only
  // with the class's version tag valid (a change to the class renews it).
  static bool plain_class(PyTypeObject* type) {
    if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_setattro != PyObject_GenericSetAttr) return false;
    for (const char* key : {"_Countm_MAX", "_minute_MAX", "_Countm", "_start_time"}) {
      if (_PyType_Lookup(type, N(key).ptr())) return false;
    }
    if (_PyType_Lookup(type, N("onTracem").ptr()) != on_trace_member.ptr()) return false;
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
  }

  py::handle self_;
  py::object held_;
  PyObject* namespace_;
};

// The state of a limiter whose numbers are plain: whole-number settings and
// count (within 64 bits), a float clock and window start. Then the steps
// run on machine numbers with the interpreter's own results: a float less an
// int or a float is the float difference, and comparing a float with an int
// of this size is exact.
struct PlainState {
  long long limit, window, count;
  std::optional<double> start;
};

std::optional<long long> plain_int(py::handle value) {
  if (!PyLong_CheckExact(value.ptr())) return std::nullopt;
  int overflow = 0;
  const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow || (number == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Within what a double holds exactly, and far from the ends of the range.
  if (number > (1LL << 52) || number < -(1LL << 52)) return std::nullopt;
  return number;
}

std::optional<PlainState> plain_state(const StateAccess& state, long long limit) {
  static const py::handle window_key = N("_minute_MAX"), count_key = N("_Countm"), start_key = N("_start_time");
  const auto window = plain_int(state.find(window_key));
  const auto count = plain_int(state.find(count_key));
  if (!window || !count) return std::nullopt;
  PlainState plain{limit, *window, *count, std::nullopt};
  const py::object start = state.find(start_key);
  if (!start.is_none()) {
    if (!PyFloat_CheckExact(start.ptr())) return std::nullopt;
    plain.start = PyFloat_AS_DOUBLE(start.ptr());
  }
  return plain;
}

// repr(value). Between 1e-4 and 1e16 the interpreter writes the shortest
// digits that read back as the value, in fixed notation, ".0" after a whole
// number: what std::to_chars gives in fixed notation, at a fraction of the
// cost of the interpreter's big-number digit generation. Other values (and
// zero, infinities, NaN) go through the interpreter's own formatting.
void append_float(TextBuffer& text, double value) {
  const double size = std::fabs(value);
  if (size >= 1e-4 && size < 1e16) {
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
    if (written.ec == std::errc()) {
      const std::string_view shown(digits, written.ptr - digits);
      text.put(shown);
      if (shown.find('.') == std::string_view::npos) text.put(".0", 2);
      return;
    }
  }
  char* digits = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
  if (!digits) throw py::error_already_set();
  text.put(std::string_view(digits));
  PyMem_Free(digits);
}

// "ms : <elapsed> count = <count>", elapsed as the interpreter writes a float
// (repr) or the digit 0 when the window was just opened; the line end after
// it when asked.
py::str trace_text(std::optional<double> elapsed, long long count, bool with_line_end) {
  TextBuffer text;
  text.put("ms : ", 5);
  if (elapsed) {
    append_float(text, *elapsed);
  } else {
    text.put('0');
  }
  text.put(" count = ", 9);
  char digits[24];
  text.put(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, count).ptr - digits));
  if (with_line_end) text.put('\n');
  // Digits, signs and letters only: made as the ASCII text it is, undecoded.
  PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
  if (!made) throw py::error_already_set();
  std::memcpy(PyUnicode_DATA(made), text.data(), text.size());
  return py::reinterpret_steal<py::str>(made);
}

bool check_plain(const StateAccess& access, PlainState state, double now_ms) {
  static const py::handle start_key = N("_start_time"), count_key = N("_Countm");
  const auto set_start = [&](double value) { access.set(start_key, py::float_(value)); };
  const auto set_count = [&](long long value) { access.set(count_key, py::int_(value)); };
  if (!state.start) {
    set_start(now_ms);
    state.start = now_ms;
  }
  std::optional<double> elapsed = now_ms - *state.start;
  if (*elapsed > static_cast<double>(state.window - 1)) {
    set_count(0);
    set_start(now_ms);
    state.count = 0;
    elapsed.reset();
  }
  if (state.count == 0) {
    set_start(now_ms);
    elapsed.reset();
  }
  const bool allowed = state.count < state.limit;
  if (allowed) set_count(++state.count);
  const long long count = state.count;
  if (access.direct() && access.native_hook() && print_is_builtin()) {
    print_made([elapsed, count](bool with_line_end) { return trace_text(elapsed, count, with_line_end); });
  } else {
    trace(access.self(), trace_text(elapsed, count, false));
  }
  return allowed;
}

// The same steps on whatever numbers the attributes hold, through the
// interpreter's own arithmetic.
bool check_general(py::handle self, py::handle limit, py::object now) {
  const py::object zero = py::int_(0);
  if (self.attr(N("_start_time")).is_none()) self.attr(N("_start_time")) = now;
  py::object start = self.attr(N("_start_time"));
  py::object elapsed = now - start;
  const py::object window = self.attr(N("_minute_MAX"));
  if (elapsed > window - py::int_(1)) {
    self.attr(N("_Countm")) = zero;
    self.attr(N("_start_time")) = now;
    elapsed = zero;
  }
  py::object count = self.attr(N("_Countm"));
  if (count.equal(zero)) {
    self.attr(N("_start_time")) = now;
    elapsed = zero;
  }
  const bool allowed = count < limit;
  if (allowed) {
    count = count + py::int_(1);
    self.attr(N("_Countm")) = count;
  }
  const py::str elapsed_text(elapsed), count_text(count);
  py::object text = py::str("ms : ");
  for (py::handle part : {py::handle(elapsed_text), N(" count = "), py::handle(count_text)}) {
    text = py::reinterpret_steal<py::object>(PyUnicode_Concat(text.ptr(), part.ptr()));
    if (!text) throw py::error_already_set();
  }
  trace(self, text);
  return allowed;
}

bool check_count_by_minute(py::object self) {
  static const py::handle limit_key = N("_Countm_MAX");
  const StateAccess access(self);
  const py::object limit = access.find(limit_key);
  const std::optional<long long> plain_limit = plain_int(limit);
  if (plain_limit ? *plain_limit == 0 : limit.equal(py::int_(0))) return true;
  const py::object seconds = now_seconds();
  if (PyFloat_CheckExact(seconds.ptr())) {
    // time.time() * 1000 as the interpreter multiplies a float by an int.
    const double now_ms = PyFloat_AS_DOUBLE(seconds.ptr()) * 1000.0;
    if (plain_limit) {
      // Found again after the clock ran: it may have changed the instance.
      const StateAccess after(self);
      if (auto state = plain_state(after, *plain_limit)) return check_plain(after, *state, now_ms);
    }
    return check_general(self, limit, py::float_(now_ms));
  }
  return check_general(self, limit, seconds * py::int_(1000));
}

// The method as a plain builtin (one argument: the instance), so a call per
// request does not go through pybind11's overload dispatch.
PyObject* check_count_by_minute_method(PyObject*, PyObject* self) {
  try {
    return py::bool_(check_count_by_minute(py::reinterpret_borrow<py::object>(self))).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (...) {
    velmora::support::set_python_error(std::current_exception());
  }
  return nullptr;
}

void on_trace(py::object self, py::object message) {
  // `print` as it stands now (a script may have replaced it, here or in
  // builtins); the modules are kept, not imported again on every request.
  PyObject* print = current_print();
  if (!print) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_NameError, "name 'print' is not defined");
    throw py::error_already_set();
  }
  py::reinterpret_borrow<py::object>(print)(message);
}

}  // namespace

PYBIND11_MODULE(limiter, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "Fixed-window request limiter.";
  this_module = m;
  m.attr("time") = py::module_::import("time");
  builtins_module = py::module_::import("builtins").release();
  builtins_dict = py::reinterpret_borrow<py::object>(PyModule_GetDict(builtins_module.ptr())).release();
  builtin_print = py::object(builtins_module.attr("print")).release();
  sys_dict = py::reinterpret_borrow<py::object>(PyModule_GetDict(py::module_::import("sys").ptr())).release();
  line_end = py::str("\n").release();
  text_stream_type = reinterpret_cast<PyTypeObject*>(py::object(py::module_::import("io").attr("TextIOWrapper")).release().ptr());
  py::object cls = velmora::support::declare_namespace(m, "Limiter", {});
  cls.attr("__init__") = py::cpp_function(&init, py::name("init"), py::is_method(cls),
                                          py::arg("countm_max"), py::arg("minute_MAX"));
  static PyMethodDef check_definition = {"check_count_by_minute", &check_count_by_minute_method, METH_O,
                                         nullptr};
  // A builtin function binds to no instance by itself: the instance method
  // wrapper makes `limiter.check_count_by_minute` a bound method.
  py::object check = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&check_definition, nullptr, nullptr));
  if (!check) throw py::error_already_set();
  cls.attr("check_count_by_minute") = py::reinterpret_steal<py::object>(PyInstanceMethod_New(check.ptr()));
  if (PyErr_Occurred()) throw py::error_already_set();
  py::object on_trace_method = py::cpp_function(&on_trace, py::name("onTracem"), py::is_method(cls),
                                                py::arg("message"));
  cls.attr("onTracem") = on_trace_method;
  on_trace_member = on_trace_method.inc_ref();
  limiter_type = reinterpret_cast<PyTypeObject*>(cls.inc_ref().ptr());
  // What `limiter.onTracem` is bound to while the class keeps this method.
  native_on_trace = PyInstanceMethod_Check(on_trace_method.ptr())
                        ? py::handle(PyInstanceMethod_GET_FUNCTION(on_trace_method.ptr())).inc_ref()
                        : on_trace_method.inc_ref();
}
