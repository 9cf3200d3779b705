// Fill reports (parse_match): each execution id is applied once; a fill
// brings its order record up to date, or creates the record of an order that
// no index holds.
//
// A fill counts as seen only once it has been applied: a fill whose numbers
// cannot be read is refused whole and changes nothing, and a retransmission
// is applied (the quantities are cumulative, so a second application cannot
// count a fill twice). A record created from a fill orders what has been
// filled and what is still open, so a partial fill does not read as a full
// one. A fill on a done order (filled, cancelled) leaves it done.
#include "ovrules.hpp"
#include "support/orders/state.hpp"
#include "support/records/report_records.hpp"

#include <optional>

namespace ovrules {

using State = vs::OrderState;

namespace {

py::object fill_record(const vs::ReportView& obj) {
  py::object fill = words.make("FMatchReply");
  copy_fields(fill, obj, {"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                          "productkind"});
  copy_fields(fill, obj, kContract);
  copy_fields(fill, obj, {"bs", "matchprice", "matchqty"});
  fill.attr(vs::name("matchseq")) = get(obj, "execid");
  fill.attr(vs::name("pricebase")) = get(obj, "pricebase");
  fill.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  return fill;
}

bool is_fill(py::handle exectype) { return is(exectype, "PART_MATCH") || is(exectype, "FULL_MATCH"); }

vs::Count fill_lots(vs::OrderFields& record, const vs::ReportView& obj) {
  return record.outside_count(get(obj, "matchqty"));
}

using vs::Count;
using Field = vs::OrderField;

// Partly filled while some of the order is open, whichever the fill's type:
// an order whose rest was reduced away is filled when its last lot is.
State fill_state(const Count& orderqty, const Quantities& q) {
  return orderqty - q.matchqty - q.delqty > 0 ? State::partly_filled : State::filled;
}

// The numbers a fill brings, checked before anything is applied: a fill that
// cannot be read is refused whole.
void require_fill_numbers(const vs::ReportView& obj) {
  for (const char* count : {"matchqty", "leavesqty", "cumqty"}) vs::require_number(get(obj, count), count, true);
  vs::require_number(get(obj, "matchprice"), "matchprice", false);
}

// A fill on a known order: everything it changes is worked out first and
// written last, so a fill that fails on the way changes nothing.
void apply_fill(py::handle self, py::handle known, const vs::ReportView& obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  vs::OrderFields record(known);
  const bool was_done = words.is_done(record);
  std::optional<Quantities> quantities;
  if (!is(exectype, "ERROR_REPLY")) quantities = quantities_after(record, obj, false, fill_lots(record, obj));
  std::optional<State> state;
  if (is_fill(exectype)) {
    const Quantities q = quantities ? *quantities
                                    : Quantities{record.count(Field::nomatchqty), record.count(Field::matchqty),
                                                 record.count(Field::delqty)};
    state = fill_state(record.count(Field::orderqty), q);
    if (was_done) state = words.keep_done(record, *state, q.matchqty);
  }
  const py::object flags = record.value(Field::rawstatus) + py::str("2");
  const bool take_seq = vs::equals(get(known, "seq"), "");

  copy_fields(known, obj, {"orderno", "tradedate"});
  if (take_seq) known.attr(vs::name("seq")) = seq;
  known.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  known.attr(vs::name("networkid")) = get(obj, "networkid");
  if (quantities) write_quantities(record, *quantities);
  known.attr(vs::name("pricebase")) = get(obj, "pricebase");
  if (state) words.set_state(record, *state);
  record.set(Field::rawstatus, flags);
  record.write();
  file_found_order(self, known, obj);
}

py::object create_from_fill(py::handle self, const vs::ReportView& obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  py::object record = words.make("FOrderReply");
  copy_fields(record, obj, {"networkid", "orderno", "productkind", "brokerid", "investoracno", "subact"});
  copy_fields(record, obj, kContract);
  record.attr(vs::name("bs")) = get(obj, "bs");
  record.attr(vs::name("price")) = get(obj, "matchprice");
  record.attr(vs::name("pricebase")) = get(obj, "pricebase");
  record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  if (!is(exectype, "ERROR_REPLY")) {
    // The order was what has been filled plus what is still open.
    vs::OrderFields fields(record);
    const Count lots = fill_lots(fields, obj);
    const Count filled = vs::lots_filled_after(Count(0), lots, fields.outside_count(get(obj, "cumqty")));
    fields.set(Field::orderqty, filled + fields.outside_count(get(obj, "leavesqty")));
    fields.set(Field::nomatchqty, fields.outside_count(get(obj, "leavesqty")));
    write_quantities(fields, quantities_after(fields, obj, false, lots));
    fields.write();
  }
  if (is_fill(exectype)) {
    vs::OrderFields fields(record);
    const Quantities q{fields.count(Field::nomatchqty), fields.count(Field::matchqty), fields.count(Field::delqty)};
    words.set_state(fields, fill_state(fields.count(Field::orderqty), q));
    fields.write();
  }
  vs::append_flag(record, py::str("2"));
  vs::file_created_order(self, record, seq, get(obj, "networkid"), get(obj, "orderno"));
  return record;
}

}  // namespace

py::object parse_match(py::handle self, const vs::ReportView& obj, py::handle seq) {
  const py::object execid = get(obj, "execid");
  if (vs::index_get(self, "_matchData", execid)) return py::none();
  require_fill_numbers(obj);
  const py::object fill = fill_record(obj);
  py::object record = vs::find_order(self, seq, get(obj, "orderno"));
  if (record) {
    apply_fill(self, record, obj, seq);
  } else {
    record = create_from_fill(self, obj, seq);
  }
  vs::index_put(self, "_matchData", execid, fill);
  return py::make_tuple(record, fill);
}

}  // namespace ovrules
