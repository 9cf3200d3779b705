// Foreign order logic (velmora.trade.ovrules): what the files of the module
// share. One Ovrules per foreign order client numbers its requests, books
// them, and keeps its order records up to date from reports and fills.
#pragma once
#include <pybind11/pybind11.h>

#include <optional>

#include <initializer_list>

#include "support/orders/state.hpp"
#include "support/python/names.hpp"
#include "support/orders/booking.hpp"
#include "support/orders/request.hpp"
#include "support/orders/vocabulary.hpp"
#include "support/orders/report_view.hpp"

namespace ovrules {
namespace py = pybind11;
namespace vs = velmora::support;

// Set once at import: Ovrules and its constants, the module's records.
extern vs::OrderVocabulary words;

// obj.<name> as an object, so that comparisons and arithmetic apply. Names
// are string literals, interned once (support/python/names.hpp): these run dozens
// of times per order, report and fill.
inline py::object get(py::handle obj, const char* name) { return obj.attr(vs::name(name)); }
// report.<name>, read once.
inline const py::object& get(const vs::ReportView& report, const char* name) { return report.get(name); }
inline py::int_ zero() { return py::int_(0); }
inline bool is(py::handle value, const char* name) { return words.is(value, name); }

// Fields copied from one record to another under the same names.
using vs::copy_fields;

// The contract fields of both legs, in record order.
inline constexpr std::initializer_list<const char*> kContract = {
    "exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2",
    "maturitymonthyear2", "putorcall2", "strikeprice2", "side2"};

// requests.cpp
const vs::RequestLayout& send210_layout();
py::bytes convert_to_bytes(py::handle self, py::handle obj);
py::str convert_to_str(py::handle self, py::handle obj);

// booking.cpp
py::tuple order_send(py::handle self, py::handle obj);
// The native step of order_send, for the order client (publish_order_send).
vs::SentOrder order_send_values(py::handle self, const vs::RequestValues& request);

// reports.cpp
py::object parse_reply(py::handle self, const vs::ReportView& obj, py::handle seq);

// fills.cpp
py::object parse_match(py::handle self, const vs::ReportView& obj, py::handle seq);

// Quantities that a report or fill brings to a known order: what is open
// never rises (an acknowledgement may say what is open, but never more than
// fills and removals have left), what is filled never falls, what is open
// never exceeds what is unfilled, and the rest is what was removed. An order
// that no report has reached yet (nothing open, filled or removed) takes
// what is open from the first report or fill. A fill passes its own lots,
// which count when it carries no cumulative figure (lots_filled_after).
// Reads only; write_quantities stores the result.
struct Quantities {
  vs::Count nomatchqty, matchqty, delqty;
};
Quantities quantities_after(vs::OrderFields& record, const vs::ReportView& obj, bool acknowledgement,
                            std::optional<vs::Count> fill_lots = std::nullopt);
void write_quantities(vs::OrderFields& record, const Quantities& quantities);
// A found order becomes reachable by the numbers the report gives it.
void file_found_order(py::handle self, py::handle record, const vs::ReportView& obj);

}  // namespace ovrules
