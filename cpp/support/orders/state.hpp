// What the domestic and the foreign order logic (Hmrules, Ovrules) share of
// their instance state: the indexes of orders and fills, the sequence numbers
// of the requests, and the bookings that a failed send takes back.
//
// The state lives in the instance's attributes, as Python objects that the
// order clients and scripts read: _SeqData, _NewSeqData, _ordernoData,
// _matchData, _NetWorkidIndex (dicts), _order_current_serial (int), _lock
// (a threading.Lock guarding the prefix and the serial), _beginseq (text).
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::support {
namespace py = pybind11;

class ReportView;

// Sets the attributes above in that order, then the private memories of
// bookings and of the serial each prefix reached.
void init_order_state(py::handle self);

// set_beginseq(seq): `seq` must be exactly a str (TypeError naming `seq`
// otherwise); stripped of white space; an empty result, or the prefix in use,
// changes nothing; otherwise it becomes the prefix and the serial goes on
// from the last number of that prefix (0 for a prefix not used before), so
// no number is handed out twice.
void set_sequence_prefix(py::handle self, py::handle seq);

// getseq(): the prefix followed by the next serial, zero-padded to at least
// four digits. A number whose UTF-8 form would not fit the 10-byte sequence
// field of the frame header is refused with OverflowError and uses nothing
// up: it would be cut there and collide with an earlier request's number.
// Waits for `_lock` without holding the GIL.
py::str next_sequence(py::handle self);

// ---- lookups ----------------------------------------------------------------

// self.<index>.get(key); a null object when absent or None.
py::object index_get(py::handle self, const char* index, py::handle key);
// The order that a report or fill names: by its sequence number (without
// the blanks around it) among the requests of this logic when it has one,
// else by its order number. When the two name different orders, the order
// number decides (a record that carries another order number is not this
// order). Null when neither finds a record.
py::object find_order(py::handle self, py::handle seq, py::handle orderno);
// Files a record created from a report or fill: under its sequence number
// without blanks (when there is one and it names no order yet), its network
// id (when not empty) and always its order number.
void file_created_order(py::handle self, py::handle record, py::handle seq, py::handle networkid,
                        py::handle orderno);
// self.<index>[key] = record.
void index_put(py::handle self, const char* index, py::handle key, py::handle record);
// to.<name> = from.<name> for each of `names` (string literals), as the
// assignments would, without building an accessor for each.
void copy_fields(py::handle to, py::handle from, std::initializer_list<const char*> names);
// The same from the fields of a report.
void copy_fields(py::handle to, const ReportView& from, std::initializer_list<const char*> names);
// `seq` without white space at either end (a text); anything else unchanged.
py::object stripped_text(py::handle seq);
// value == text, with the interpreter's equality.
bool equals(py::handle value, const char* text);
// text in value (the `in` test of a flag in `rawstatus`); `text` is a string
// literal.
bool holds(py::handle value, const char* text);

// ---- bookings ---------------------------------------------------------------

// A field of a booked record: the value before the request and the value the
// request wrote.
struct FieldChange {
  const char* name;
  py::object before;
  py::object after;
};

// Writes `changes` on `record`, files it in self.<index>[seq] and remembers
// the booking, so that take_back_booking can undo it. The memory holds the
// latest bookings only: a take-back follows its booking at once, on the
// thread whose send failed.
void book_request(py::handle self, py::handle seq, const char* index, py::handle record,
                  std::vector<FieldChange> changes);

// Undoes the booking of `seq`: the index entry goes (when it still names the
// booked record) and the changed fields get their earlier values back --
// unless a report, fill or refusal reached the record in between (each sets
// its `mdate` anew): what the service said then stands. False when no such
// booking is remembered.
bool take_back_booking(py::handle self, py::handle seq);

// The order service refused the modification `seq`: the terms and flags its
// booking replaced (price, price type, condition, note, rawstatus) get their
// earlier values back, each unless a report has set it since, so a later
// request does not carry the refused terms. The status is left to the
// refusal. Nothing when no such booking is remembered.
void restore_refused_terms(py::handle self, py::handle seq);

}  // namespace velmora::support
