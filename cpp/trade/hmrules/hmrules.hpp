// Domestic order logic (velmora.trade.hmrules): what the files of the module
// share. One Hmrules per domestic order client numbers its requests, books
// them, and keeps its order records up to date from reports and fills.
#pragma once
#include <pybind11/pybind11.h>

#include "support/python/names.hpp"
#include "support/orders/booking.hpp"
#include "support/orders/request.hpp"
#include "support/orders/vocabulary.hpp"
#include "support/orders/report_view.hpp"

namespace hmrules {
namespace py = pybind11;
namespace vs = velmora::support;

// Set once at import: Hmrules and its constants, the module's records.
extern vs::OrderVocabulary words;

// obj.<name> as an object, so that comparisons and arithmetic apply; `name`
// is a string literal (interned once, support/python/names.hpp).
inline py::object get(py::handle obj, const char* name) { return obj.attr(vs::name(name)); }
// report.<name>, read once.
inline const py::object& get(const vs::ReportView& report, const char* name) { return report.get(name); }
inline py::int_ zero() { return py::int_(0); }

inline py::object constant(const char* name) { return words.constant(name); }
inline bool is(py::handle value, const char* name) { return words.is(value, name); }
inline py::str now_text(const char* pattern) { return words.now(pattern); }
inline constexpr const char* kDateTime = vs::kRecordTime;

using State = vs::OrderState;
inline void set_state(py::handle record, State state) { words.set_state(record, state); }
inline void set_state(vs::OrderFields& record, State state) { words.set_state(record, state); }
using vs::append_flag;
using vs::copy_state;

// requests.cpp
const vs::RequestLayout& send200_layout();
py::bytes convert_to_bytes(py::handle obj);
py::str convert_to_str(py::handle obj);

// booking.cpp
py::tuple order_send(py::handle self, py::handle obj);
// The native step of order_send, for the order client (publish_order_send).
vs::SentOrder order_send_values(py::handle self, const vs::RequestValues& request);

// reports.cpp
py::object parse_reply(py::handle self, const vs::ReportView& obj, py::handle seq);

// fills.cpp
py::object parse_match(py::handle self, const vs::ReportView& obj, py::handle seq);

}  // namespace hmrules
