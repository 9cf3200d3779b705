// Domestic order logic (velmora.trade.hmrules): what the files of the module
// share. One Hmrules per domestic order client numbers its requests, books
// them, and keeps its order records up to date from reports and fills.
#pragma once
#include <pybind11/pybind11.h>

#include "support/order_request.hpp"

namespace hmrules {
namespace py = pybind11;

// Set once at import.
extern py::handle module;       // velmora.trade.hmrules
extern py::handle rules_class;  // Hmrules

// Hmrules.<name>: the constants are read through the class, as scripts see them.
py::object constant(const char* name);
// obj.<name> as an object, so that comparisons and arithmetic apply.
inline py::object get(py::handle obj, const char* name) { return obj.attr(name); }
inline py::int_ zero() { return py::int_(0); }

// value == Hmrules.<name>
bool is(py::handle value, const char* name);
// Local time now, in strftime's `pattern`.
py::str now_text(const char* pattern);
inline constexpr const char* kDateTime = "%Y-%m-%d %H:%M:%S";

// The order states that reports and fills set: (orderstatus, statuscode).
enum class State { working, cancelled, reduced, changed, partly_filled, filled };
void set_state(py::handle record, State state);
// record.orderstatus, record.statuscode = the report's own.
void copy_state(py::handle record, py::handle report);
// record.rawstatus += flag
void append_flag(py::handle record, py::handle flag);

// requests.cpp
const velmora::support::RequestLayout& send200_layout();
py::bytes convert_to_bytes(py::handle obj);
py::str convert_to_str(py::handle obj);

// booking.cpp
py::tuple order_send(py::handle self, py::handle obj);
bool order_unsend(py::handle self, py::handle seq);

// reports.cpp
py::object parse_reply(py::handle self, py::handle obj, py::handle seq);
py::object parse_error(py::handle self, py::handle returncode, py::handle message, py::handle seq);

// fills.cpp
py::object parse_match(py::handle self, py::handle obj, py::handle seq);

}  // namespace hmrules
