// The order-status state machine over order reports (parse_reply): a report
// updates the order it names, or creates the record of an order that no
// index holds.
//
// The order is looked up by the report frame's sequence number without the
// blanks that fill the header field, as the pending request was filed. An
// order found so becomes reachable by its order number (and network id),
// so that the client's replace_order finds the session's own orders.
#include "ovrules.hpp"
#include "support/order_state.hpp"

namespace ovrules {

using State = vs::OrderState;

void keep_quantities(py::handle record, py::handle obj) {
  const py::object leaves = get(obj, "leavesqty");
  if (get(record, "nomatchqty") >= leaves) record.attr(vs::name("nomatchqty")) = leaves;
  const py::object cumulative = get(obj, "cumqty");
  if (get(record, "matchqty") <= cumulative) record.attr(vs::name("matchqty")) = cumulative;
  const py::object removed = get(record, "orderqty") - get(record, "nomatchqty") - get(record, "matchqty");
  record.attr(vs::name("delqty")) = removed < zero() ? py::object(zero()) : removed;
}

void file_found_order(py::handle self, py::handle record, py::handle obj) {
  const py::object orderno = get(obj, "orderno");
  if (!vs::equals(orderno, "")) vs::index_put(self, "_ordernoData", orderno, record);
  const py::object networkid = get(obj, "networkid");
  if (!vs::equals(networkid, "")) vs::index_put(self, "_NetWorkidIndex", networkid, record);
}

namespace {

bool already_filled(py::handle record) { return get(record, "matchqty") > zero(); }

void apply_report(py::handle self, py::handle record, py::handle obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  copy_fields(record, obj, {"orderno", "tradedate", "ordertime"});
  if (!is(exectype, "ERROR_REPLY")) {
    // A new-order report tells what is open, even more than before; but an
    // acknowledgement that arrives after fills never reopens what they filled.
    if (is(exectype, "NEW_ORDER")) {
      py::object open = get(obj, "leavesqty");
      if (already_filled(record)) {
        const py::object unfilled = get(record, "orderqty") - get(record, "matchqty");
        if (open > unfilled) open = unfilled < zero() ? py::object(zero()) : unfilled;
      }
      record.attr(vs::name("nomatchqty")) = open;
    }
    keep_quantities(record, obj);
    if (is(exectype, "CHANGE_ORDER")) {
      copy_fields(record, obj, {"price", "opencloseflag", "stopprice", "ordertype", "ordercondition"});
    }
  }
  record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  copy_fields(record, obj, {"networkid", "pricebase"});
  if (is(exectype, "NEW_ORDER")) {
    // Fills that came first keep their status: the order is not "working" again.
    if (!already_filled(record)) {
      words.set_state(record, State::working);
    } else {
      words.set_state(record, get(record, "orderqty") - get(record, "matchqty") > zero() ? State::partly_filled
                                                                                       : State::filled);
    }
  } else if (is(exectype, "CANCEL_ORDER")) {
    words.set_state(record, State::cancelled);
  } else if (is(exectype, "DELETE_ORDER")) {
    words.set_state(record, State::reduced);
  } else if (is(exectype, "CHANGE_ORDER")) {
    words.set_state(record, State::changed);
  }
  vs::append_flag(record, py::str("2"));
  file_found_order(self, record, obj);
}

py::object create_from_report(py::handle self, py::handle obj, py::handle seq) {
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

py::object parse_reply(py::handle self, py::handle obj, py::handle seq) {
  const py::object record = vs::find_order(self, seq, get(obj, "orderno"));
  if (!record) return create_from_report(self, obj, seq);
  apply_report(self, record, obj, seq);
  return record;
}

}  // namespace ovrules
