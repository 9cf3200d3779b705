// Limiter: a fixed-window request counter. At most `countm_max` requests per
// window of `minute_MAX` milliseconds (0 means no limit); every decision is
// traced on the console.
#include <cmath>
#include <string>

#include "support/errors.hpp"
#include "support/names.hpp"
#include "support/records.hpp"

namespace py = pybind11;

namespace {

py::handle this_module;
py::handle builtins_module;

// Every request runs this: attribute names interned once (support/names.hpp).
py::handle N(const char* literal) { return velmora::support::name(literal); }

// Read through the module's `time` (the interpreter's time.time()), so a
// script or test pinning that clock pins the limiter too.
py::object now_ms() { return this_module.attr(N("time")).attr(N("time"))() * py::int_(1000); }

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

bool check_count_by_minute(py::object self) {
  const py::object zero = py::int_(0);
  const py::object limit = self.attr(N("_Countm_MAX"));
  if (limit.equal(zero)) return true;
  const py::object now = now_ms();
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
  // Joined directly: PyUnicode_FromFormat parses its format at every call,
  // and this runs for every request.
  const py::str elapsed_text(elapsed), count_text(count);
  py::object trace = py::str("ms : ");
  for (py::handle part : {py::handle(elapsed_text), N(" count = "), py::handle(count_text)}) {
    trace = py::reinterpret_steal<py::object>(PyUnicode_Concat(trace.ptr(), part.ptr()));
    if (!trace) throw py::error_already_set();
  }
  self.attr(N("onTracem"))(trace);
  return allowed;
}

void on_trace(py::object self, py::object message) {
  // builtins.print as it stands now (a script may have replaced it); the
  // module is kept, not imported again on every request.
  builtins_module.attr(N("print"))(message);
}

}  // namespace

PYBIND11_MODULE(limiter, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "Fixed-window request limiter.";
  this_module = m;
  m.attr("time") = py::module_::import("time");
  builtins_module = py::module_::import("builtins").release();
  py::object cls = velmora::support::declare_namespace(m, "Limiter", {});
  cls.attr("__init__") = py::cpp_function(&init, py::name("init"), py::is_method(cls),
                                          py::arg("countm_max"), py::arg("minute_MAX"));
  cls.attr("check_count_by_minute") = py::cpp_function(
      &check_count_by_minute, py::name("check_count_by_minute"), py::is_method(cls));
  cls.attr("onTracem") = py::cpp_function(&on_trace, py::name("onTracem"), py::is_method(cls),
                                          py::arg("message"));
}
