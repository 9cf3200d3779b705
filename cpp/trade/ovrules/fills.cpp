// Fill reports (parse_match): each execution id is applied once; a fill
// brings its order record up to date, or creates the record of an order that
// no index holds.
//
// A fill counts as seen only once it has been applied: when applying it
// fails, a retransmission is applied again (the quantities are cumulative,
// so a second application cannot count a fill twice). A record created from
// a fill orders what has been filled and what is still open, so a partial
// fill does not read as a full one.
#include "ovrules.hpp"
#include "support/order_state.hpp"

namespace ovrules {

using State = vs::OrderState;

namespace {

py::object fill_record(py::handle obj) {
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

// Partly filled while some of the order is open, whichever the fill's type.
void set_fill_state(py::handle record, py::handle exectype) {
  if (!is(exectype, "PART_MATCH") && !is(exectype, "FULL_MATCH")) return;
  const bool open = get(record, "orderqty") - get(record, "matchqty") > zero();
  words.set_state(record, open ? State::partly_filled : State::filled);
}

void apply_fill(py::handle self, py::handle record, py::handle obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  copy_fields(record, obj, {"orderno", "tradedate"});
  if (vs::equals(get(record, "seq"), "")) record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  record.attr(vs::name("networkid")) = get(obj, "networkid");
  if (!is(exectype, "ERROR_REPLY")) keep_quantities(record, obj);
  record.attr(vs::name("pricebase")) = get(obj, "pricebase");
  set_fill_state(record, exectype);
  vs::append_flag(record, py::str("2"));
  file_found_order(self, record, obj);
}

py::object create_from_fill(py::handle self, py::handle obj, py::handle seq) {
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
    record.attr(vs::name("orderqty")) = get(obj, "cumqty") + get(obj, "leavesqty");
    record.attr(vs::name("nomatchqty")) = get(obj, "leavesqty");
    keep_quantities(record, obj);
  }
  set_fill_state(record, exectype);
  vs::append_flag(record, py::str("2"));
  vs::file_created_order(self, record, seq, get(obj, "networkid"), get(obj, "orderno"));
  return record;
}

}  // namespace

py::object parse_match(py::handle self, py::handle obj, py::handle seq) {
  const py::object execid = get(obj, "execid");
  if (vs::index_get(self, "_matchData", execid)) return py::none();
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
