// The order-status state machine over order reports (parse_reply).
//
// A record whose status code is "9948" is frozen: reports still update its
// quantities, indexes and copied fields, never its state or flags. A done
// order (filled, cancelled) stays done, and no acknowledgement opens more
// than fills and removals have left of an order.
#include "hmrules.hpp"
#include "support/python/names.hpp"
#include "support/orders/state.hpp"

#include <optional>

namespace hmrules {

namespace {

struct ReportKind {
  bool new_order, cancel, reduce, change, error;
  explicit ReportKind(py::handle exectype)
      : new_order(is(exectype, "NEW_ORDER")),
        cancel(is(exectype, "CANCEL_ORDER")),
        reduce(is(exectype, "DELETE_ORDER")),
        change(is(exectype, "CHANGE_ORDER")),
        error(is(exectype, "ERROR_REPLY")) {}
  bool modification() const { return cancel || reduce || change; }
};

bool positive(const py::object& value) { return value > zero(); }
py::object open_quantity(py::handle record) { return get(record, "orderqty") - get(record, "matchqty"); }

// Step 2: quantities of a known record.
void update_quantities(py::handle record, const vs::ReportView& obj, const ReportKind& kind) {
  if (kind.error) return;
  if (kind.cancel || kind.reduce) {
    const py::object removed = get(obj, "befsqty") - get(obj, "leavesqty");
    if (positive(get(record, "orderqty"))) {
      const py::object potential_delqty =
          open_quantity(record) - (get(record, "delqty") + get(obj, "befsqty") - get(obj, "leavesqty"));
      if (potential_delqty >= zero()) record.attr(vs::name("delqty")) = get(record, "delqty") + removed;
      const py::object remaining_qty = open_quantity(record) - get(record, "delqty");
      record.attr(vs::name("nomatchqty")) = remaining_qty;
    } else {
      record.attr(vs::name("delqty")) = get(record, "delqty") + removed;
    }
  } else if (kind.new_order && !vs::holds(get(record, "rawstatus"), "e")) {
    // An acknowledgement tells what is open, but never more than what fills
    // and removals have left of the order: a replayed or late one opens nothing.
    py::object open = get(obj, "leavesqty");
    if (positive(get(record, "orderqty"))) {
      const py::object left = open_quantity(record) - get(record, "delqty");
      if (open > left) open = left > zero() ? left : py::object(zero());
    }
    record.attr(vs::name("nomatchqty")) = open;
  }
}

// Table A: no fill came before the acknowledgement.
std::optional<State> state_in_order(py::handle record, const vs::ReportView& obj, const ReportKind& kind) {
  const bool matched = positive(get(record, "matchqty"));
  if (kind.new_order) {
    return State::working;
  } else if (kind.cancel || kind.reduce) {
    if (matched) {
      const bool rest = vs::equals(get(obj, "ordercondition"), "R");
      return rest && kind.reduce ? State::reduced : State::cancelled;
    } else if (kind.cancel || get(record, "nomatchqty").equal(zero())) {
      return State::cancelled;
    } else {
      return State::reduced;
    }
  } else if (kind.change) {
    return matched && !positive(open_quantity(record)) ? State::filled : State::changed;
  } else if (kind.error) {
    copy_state(record, obj);
  }
  return std::nullopt;
}

// Table B: a fill came before the acknowledgement ("e" in the flags).
std::optional<State> state_after_early_fill(py::handle record, const vs::ReportView& obj, const ReportKind& kind) {
  const py::object condition = get(obj, "ordercondition");
  const bool rest = vs::equals(condition, "R");
  const bool immediate = vs::equals(condition, "I") || vs::equals(condition, "F");
  if (kind.new_order) {
    const bool matched = (rest || immediate) && positive(get(record, "matchqty"));
    if (rest && matched) {
      return positive(open_quantity(record)) ? State::partly_filled : State::filled;
    } else if (rest && get(record, "delqty").equal(zero())) {
      return State::working;
    } else if (immediate) {
      return matched && !positive(open_quantity(record)) ? State::filled : State::cancelled;
    }
  } else if (kind.cancel) {
    if (immediate) return State::cancelled;
  } else if (kind.change) {
    if (immediate) {
      return open_quantity(record).equal(zero()) ? State::filled : State::cancelled;
    } else if (rest) {
      const bool filled = positive(get(record, "matchqty")) && open_quantity(record).equal(zero());
      return filled ? State::filled : State::changed;
    }
  }
  return std::nullopt;
}

// Steps 4 and 10: the flags of a report.
void append_report_flags(py::handle record, const ReportKind& kind, bool known) {
  if (kind.new_order) {
    append_flag(record, py::str("2"));
  } else if (kind.modification()) {
    append_flag(record, py::str("3"));
    if (!vs::holds(get(record, "rawstatus"), "2")) append_flag(record, py::str("E"));
  } else if (kind.error && known) {
    append_flag(record, constant("DELETE_ORDER"));
  }
}

void apply_report(py::handle self, py::handle record, const vs::ReportView& obj, const ReportKind& kind) {
  const bool was_done = words.is_done(record);
  update_quantities(record, obj, kind);
  if (!vs::equals(get(record, "statuscode"), "9948")) {
    std::optional<State> state = vs::holds(get(record, "rawstatus"), "e") ? state_after_early_fill(record, obj, kind)
                                                                           : state_in_order(record, obj, kind);
    if (state && was_done) {
      state = words.keep_done(record, *state, get(record, "matchqty"));
    } else if (state == State::working && kind.new_order && positive(get(record, "matchqty"))) {
      // A repeated acknowledgement after fills: the order is partly (or
      // wholly) filled, not working afresh.
      state = positive(open_quantity(record) - get(record, "delqty")) ? State::partly_filled : State::filled;
    }
    if (state) set_state(record, *state);
    append_report_flags(record, kind, true);
  }
  if (kind.new_order) {
    const py::object orinetworkid = get(obj, "orinetworkid");
    if (!vs::equals(orinetworkid, "")) vs::index_put(self, "_NetWorkidIndex", orinetworkid, record);
    vs::index_put(self, "_ordernoData", get(obj, "orderno"), record);
  }
}

// Steps 7 to 11: the record of an order that no index holds.
py::object create_from_report(py::handle self, const vs::ReportView& obj, py::handle seq, const ReportKind& kind) {
  py::object record = words.make("DOrderReply");
  vs::copy_fields(record, obj, {"productkind", "brokerid", "investoracno", "subact", "productid", "bs"});
  record.attr(vs::name("seq")) = seq;
  if (!kind.error) {
    record.attr(vs::name("nomatchqty")) = get(obj, "leavesqty");
    const py::object removed =
        kind.cancel || kind.reduce ? py::object(get(obj, "befsqty") - get(obj, "leavesqty")) : zero();
    record.attr(vs::name("delqty")) = get(record, "delqty") + removed;
  }
  // Table C.
  const bool matched = positive(get(record, "matchqty"));
  if (kind.new_order) {
    set_state(record, State::working);
  } else if (kind.cancel || kind.reduce) {
    if (matched) {
      set_state(record, positive(open_quantity(record)) ? State::partly_filled : State::filled);
    } else {
      set_state(record, kind.cancel ? State::cancelled : State::reduced);
    }
  } else if (kind.change) {
    set_state(record, matched && positive(open_quantity(record)) ? State::partly_filled : State::changed);
  } else if (kind.error) {
    copy_state(record, obj);
  }
  append_report_flags(record, kind, false);

  vs::file_created_order(self, record, seq, get(obj, "orinetworkid"), get(obj, "orderno"));
  return record;
}

// Step 6, on both roads.
void copy_report(py::handle record, const vs::ReportView& obj) {
  vs::copy_fields(record, obj, {"orderno", "ordertime", "networkid"});
  record.attr(vs::name("opencloseflag")) = vs::stripped_text(get(obj, "opencloseflag"));
  vs::copy_fields(record, obj, {"ordertype", "ordercondition", "orderqty", "price", "ae", "odrsrc", "odrmedia",
                                "order_src", "tradedate", "op", "aeflag", "loginid"});
  record.attr(vs::name("mdate")) = now_text(kDateTime);
}

}  // namespace

py::object parse_reply(py::handle self, const vs::ReportView& obj, py::handle seq) {
  py::object record = vs::find_order(self, get(obj, "oriseq"), get(obj, "orderno"));
  const ReportKind kind(get(obj, "exectype"));
  if (record) {
    apply_report(self, record, obj, kind);
  } else {
    record = create_from_report(self, obj, seq, kind);
  }
  copy_report(record, obj);
  return record;
}

}  // namespace hmrules
