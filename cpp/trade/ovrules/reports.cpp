// The order-status state machine over order reports (parse_reply): a report
// updates the order it names, or creates the record of an order that no
// index holds.
//
// The order is looked up by the report frame's sequence number without the
// blanks that fill the header field, as the pending request was filed. An
// order found so becomes reachable by its order number (and network id),
// so that the client's replace_order finds the session's own orders.
//
// A done order (filled, cancelled) stays done, and what is open never rises
// above what fills and removals have left of the order.
#include "ovrules.hpp"
#include "support/orders/state.hpp"

#include <optional>

namespace ovrules {

using State = vs::OrderState;

using vs::Count;
using Field = vs::OrderField;

Quantities quantities_after(vs::OrderFields& record, const vs::ReportView& obj, bool acknowledgement,
                            std::optional<Count> fill_lots) {
  Quantities q{record.count(Field::nomatchqty), record.count(Field::matchqty), record.count(Field::delqty)};
  const Count orderqty = record.count(Field::orderqty);
  const bool counted = orderqty > 0;
  const Count leaves = record.outside_count(get(obj, "leavesqty"));
  const Count cumulative = record.outside_count(get(obj, "cumqty"));
  // A booked order that no report has reached yet shows nothing open,
  // filled or removed: the service's first word tells what is open.
  const bool unknown = q.nomatchqty == 0 && q.matchqty == 0 && q.delqty == 0;
  if (acknowledgement && counted) {
    // What is open, but never more than fills and removals have left of the
    // order: a replayed or late acknowledgement opens nothing again.
    const Count left = orderqty - q.matchqty - q.delqty;
    q.nomatchqty = leaves > left ? (left > 0 ? left : Count(0)) : leaves;
  } else if (acknowledgement || unknown || q.nomatchqty >= leaves) {
    q.nomatchqty = leaves;
  }
  if (fill_lots) {
    q.matchqty = vs::lots_filled_after(q.matchqty, *fill_lots, cumulative);
  } else if (q.matchqty <= cumulative) {
    q.matchqty = cumulative;
  }
  if (counted) {
    const Count unfilled = orderqty - q.matchqty;
    if (q.nomatchqty > unfilled) q.nomatchqty = unfilled > 0 ? unfilled : Count(0);
  }
  const Count removed = orderqty - q.nomatchqty - q.matchqty;
  q.delqty = removed < 0 ? Count(0) : removed;
  return q;
}

void write_quantities(vs::OrderFields& record, const Quantities& q) {
  record.set(Field::nomatchqty, q.nomatchqty);
  record.set(Field::matchqty, q.matchqty);
  record.set(Field::delqty, q.delqty);
}

void file_found_order(py::handle self, py::handle record, const vs::ReportView& obj) {
  const py::object orderno = get(obj, "orderno");
  if (!vs::equals(orderno, "")) vs::index_put(self, "_ordernoData", orderno, record);
  const py::object networkid = get(obj, "networkid");
  if (!vs::equals(networkid, "")) vs::index_put(self, "_NetWorkidIndex", networkid, record);
}

namespace {

void apply_report(py::handle self, py::handle known, const vs::ReportView& obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  const bool acknowledgement = is(exectype, "NEW_ORDER");
  vs::OrderFields record(known);
  const bool was_done = words.is_done(record);
  copy_fields(known, obj, {"orderno", "tradedate", "ordertime"});
  if (!is(exectype, "ERROR_REPLY")) {
    write_quantities(record, quantities_after(record, obj, acknowledgement));
    if (is(exectype, "CHANGE_ORDER")) {
      copy_fields(known, obj, {"price", "opencloseflag", "stopprice", "ordertype", "ordercondition"});
    }
  }
  // The clock may be a script's: what was changed so far is written first.
  record.write();
  known.attr(vs::name("seq")) = seq;
  known.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  copy_fields(known, obj, {"networkid", "pricebase"});
  std::optional<State> state;
  if (acknowledgement) {
    // Fills that came first keep their status: the order is not "working" again.
    if (!(record.count(Field::matchqty) > 0)) {
      state = State::working;
    } else {
      const Count open = record.count(Field::orderqty) - record.count(Field::matchqty) - record.count(Field::delqty);
      state = open > 0 ? State::partly_filled : State::filled;
    }
  } else if (is(exectype, "CANCEL_ORDER")) {
    state = State::cancelled;
  } else if (is(exectype, "DELETE_ORDER")) {
    state = State::reduced;
  } else if (is(exectype, "CHANGE_ORDER")) {
    state = State::changed;
  }
  if (state && was_done) state = words.keep_done(record, *state, record.count(Field::matchqty));
  if (state) words.set_state(record, *state);
  vs::append_flag(record, vs::name("2"));
  record.write();
  file_found_order(self, known, obj);
}

py::object create_from_report(py::handle self, const vs::ReportView& obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  py::object record = words.make("FOrderReply");
  copy_fields(record, obj, {"tradedate", "orderno", "ordertime", "brokerid", "investoracno", "subact", "bs",
                            "productkind"});
  copy_fields(record, obj, kContract);
  copy_fields(record, obj, {"price", "stopprice", "orderqty", "networkid", "opencloseflag", "ordertype",
                            "ordercondition"});
  record.attr(vs::name("seq")) = seq;
  copy_fields(record, obj, {"note", "pricebase", "ae", "odrsrc", "odrmedia", "order_src", "op", "aeflag",
                            "loginid"});
  record.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  if (!is(exectype, "ERROR_REPLY")) {
    record.attr(vs::name("nomatchqty")) = get(obj, "leavesqty");
    record.attr(vs::name("matchqty")) = get(obj, "cumqty");
    record.attr(vs::name("delqty")) = get(obj, "orderqty") - get(obj, "leavesqty") - get(obj, "cumqty");
  }
  const bool matched = get(record, "matchqty") > zero();
  const auto open = [&] { return get(record, "orderqty") - get(record, "matchqty") > zero(); };
  if (is(exectype, "NEW_ORDER")) {
    words.set_state(record, State::working);
  } else if (is(exectype, "CANCEL_ORDER") || is(exectype, "DELETE_ORDER")) {
    if (matched) {
      words.set_state(record, open() ? State::partly_filled : State::filled);
    } else {
      words.set_state(record, is(exectype, "CANCEL_ORDER") ? State::cancelled : State::reduced);
    }
  } else if (is(exectype, "CHANGE_ORDER")) {
    words.set_state(record, matched && open() ? State::partly_filled : State::changed);
  } else if (is(exectype, "ERROR_REPLY")) {
    vs::copy_state(record, obj);
  }
  vs::append_flag(record, py::str("2"));
  vs::file_created_order(self, record, seq, get(obj, "networkid"), get(obj, "orderno"));
  return record;
}

}  // namespace

py::object parse_reply(py::handle self, const vs::ReportView& obj, py::handle seq) {
  const py::object record = vs::find_order(self, seq, get(obj, "orderno"));
  if (!record) return create_from_report(self, obj, seq);
  apply_report(self, record, obj, seq);
  return record;
}

}  // namespace ovrules
