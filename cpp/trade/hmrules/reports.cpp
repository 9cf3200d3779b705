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

// The report's type, compared with the five constants once and then passed to the steps. A type
// that matches none leaves every flag false: a known record then gets its copied fields, but no
// new quantity, state or flag.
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

using vs::Count;
using Field = vs::OrderField;

// Lots ordered but not matched: 10 ordered and 4 matched give 6. Removed lots are still in this
// number, so a caller that wants what can yet fill subtracts delqty itself.
Count open_quantity(vs::OrderFields& record) { return record.count(Field::orderqty) - record.count(Field::matchqty); }

// Step 2: quantities of a known record.
void update_quantities(vs::OrderFields& record, const vs::ReportView& obj, const ReportKind& kind) {
  // An error reply leaves the quantities as they were; the tables below treat its state
  // separately.
  if (kind.error) return;
  if (kind.cancel || kind.reduce) {
    const Count befsqty = record.outside_count(get(obj, "befsqty"));
    const Count leavesqty = record.outside_count(get(obj, "leavesqty"));
    // What this one report took off the order: 7 before and 5 left give 2.
    const Count removed = befsqty - leavesqty;
    if (record.count(Field::orderqty) > 0) {
      // What would stay open if this removal were added. With 10 ordered, 3 matched and nothing
      // removed, a cancel from 7 to 0 gives 7 - 7 = 0 and is booked. The same cancel again gives 7
      // - 14 = -7 and is not, so this removal cannot push delqty past the unmatched lots.
      const Count potential_delqty = open_quantity(record) - (record.count(Field::delqty) + befsqty - leavesqty);
      if (potential_delqty >= 0) record.set(Field::delqty, record.count(Field::delqty) + removed);
      // Worked out afresh from the record, not taken from leavesqty, so it stays in step with
      // delqty even when the removal was refused.
      const Count remaining_qty = open_quantity(record) - record.count(Field::delqty);
      record.set(Field::nomatchqty, remaining_qty);
    } else {
      // With no order quantity there is nothing to bound the removal by, so it is added as
      // reported and nomatchqty is left alone.
      record.set(Field::delqty, record.count(Field::delqty) + removed);
    }
  } else if (kind.new_order && !vs::holds(record.value(Field::rawstatus), "e")) {
    // An acknowledgement tells what is open, but never more than what fills
    // and removals have left of the order: a replayed or late one opens nothing.
    Count open = record.outside_count(get(obj, "leavesqty"));
    if (record.count(Field::orderqty) > 0) {
      const Count left = open_quantity(record) - record.count(Field::delqty);
      // With 10 ordered and 4 matched, a late acknowledgement with leavesqty 10 is cut to 6. A
      // negative remainder becomes 0. Without an order quantity the reported number stands.
      if (open > left) open = left > 0 ? left : Count(0);
    }
    record.set(Field::nomatchqty, open);
  }
}

// Table A: no fill came before the acknowledgement.
std::optional<State> state_in_order(vs::OrderFields& record, const vs::ReportView& obj, const ReportKind& kind) {
  const bool matched = record.count(Field::matchqty) > 0;
  if (kind.new_order) {
    return State::working;
  } else if (kind.cancel || kind.reduce) {
    if (matched) {
      const bool rest = vs::equals(record.outside(get(obj, "ordercondition")), "R");
      return rest && kind.reduce ? State::reduced : State::cancelled;
    } else if (kind.cancel || record.count(Field::nomatchqty) == 0) {
      // A reduction that takes the last open lot counts as a cancellation. This reads the
      // nomatchqty that update_quantities has just set, so that step has to run first.
      return State::cancelled;
    } else {
      return State::reduced;
    }
  } else if (kind.change) {
    return matched && !(open_quantity(record) > 0) ? State::filled : State::changed;
  } else if (kind.error) {
    // The state is handled on the record itself here. The empty result then makes apply_report
    // skip both keep_done and set_state.
    copy_state(record, obj);
  }
  return std::nullopt;
}

// Table B: a fill came before the acknowledgement ("e" in the flags).
std::optional<State> state_after_early_fill(vs::OrderFields& record, const vs::ReportView& obj,
                                            const ReportKind& kind) {
  const py::handle condition = record.outside(get(obj, "ordercondition"));
  const bool rest = vs::equals(condition, "R");
  const bool immediate = vs::equals(condition, "I") || vs::equals(condition, "F");
  if (kind.new_order) {
    // Under a condition other than "R", "I" or "F" nothing below applies, and the acknowledgement
    // leaves the state alone.
    const bool matched = (rest || immediate) && record.count(Field::matchqty) > 0;
    if (rest && matched) {
      return open_quantity(record) > 0 ? State::partly_filled : State::filled;
    } else if (rest && record.count(Field::delqty) == 0) {
      return State::working;
    } else if (immediate) {
      // An immediate order does not go on working: 5 ordered and 3 matched read as cancelled, 5
      // matched as filled.
      return matched && !(open_quantity(record) > 0) ? State::filled : State::cancelled;
    }
  } else if (kind.cancel) {
    if (immediate) return State::cancelled;
  } else if (kind.change) {
    if (immediate) {
      return open_quantity(record) == 0 ? State::filled : State::cancelled;
    } else if (rest) {
      const bool filled = record.count(Field::matchqty) > 0 && open_quantity(record) == 0;
      return filled ? State::filled : State::changed;
    }
  }
  // No choice for this combination: the record keeps its state, while its quantities and flags
  // still move.
  return std::nullopt;
}

// Steps 4 and 10: the flags of a report.
void append_report_flags(vs::OrderFields& record, const ReportKind& kind, bool known) {
  if (kind.new_order) {
    append_flag(record, vs::name("2"));
  } else if (kind.modification()) {
    append_flag(record, vs::name("3"));
    // Marks a change or removal that arrives before the flags hold the "2" of an acknowledgement.
    if (!vs::holds(record.value(Field::rawstatus), "2")) append_flag(record, vs::name("E"));
  } else if (kind.error && known) {
    append_flag(record, constant("DELETE_ORDER"));
  }
}

void apply_report(py::handle self, py::handle known, const vs::ReportView& obj, const ReportKind& kind) {
  vs::OrderFields record(known);
  // Read before anything is updated, so it tells how the order stood when the report came in.
  const bool was_done = words.is_done(record);
  // Goes before the state tables, which decide by nomatchqty and delqty.
  update_quantities(record, obj, kind);
  if (!vs::equals(record.value(Field::statuscode), "9948")) {
    std::optional<State> state = vs::holds(record.value(Field::rawstatus), "e")
                                     ? state_after_early_fill(record, obj, kind)
                                     : state_in_order(record, obj, kind);
    if (state && was_done) {
      state = words.keep_done(record, *state, record.count(Field::matchqty));
    } else if (state == State::working && kind.new_order && record.count(Field::matchqty) > 0) {
      // A repeated acknowledgement after fills: the order is partly (or
      // wholly) filled, not working afresh.
      state = open_quantity(record) - record.count(Field::delqty) > 0 ? State::partly_filled : State::filled;
    }
    if (state) set_state(record, *state);
    // Appended after the state is chosen, so the tables see the flags as earlier reports left
    // them.
    append_report_flags(record, kind, true);
  }
  record.write();
  if (kind.new_order) {
    const py::object orinetworkid = get(obj, "orinetworkid");
    // An empty network id is not indexed; otherwise orders without one would share a single key.
    if (!vs::equals(orinetworkid, "")) vs::index_put(self, "_NetWorkidIndex", orinetworkid, known);
    vs::index_put(self, "_ordernoData", get(obj, "orderno"), known);
  }
}

// Steps 7 to 11: the record of an order that no index holds.
py::object create_from_report(py::handle self, const vs::ReportView& obj, py::handle seq, const ReportKind& kind) {
  py::object made = words.make("DOrderReply");
  vs::copy_fields(made, obj, {"productkind", "brokerid", "investoracno", "subact", "productid", "bs"});
  made.attr(vs::name("seq")) = seq;
  {
    vs::OrderFields record(made);
    if (!kind.error) {
      // A new record has no earlier quantities to reconcile with, so the reported leavesqty is
      // taken as it is.
      record.set(Field::nomatchqty, get(obj, "leavesqty"));
      const Count removed = kind.cancel || kind.reduce ? record.outside_count(get(obj, "befsqty")) -
                                                             record.outside_count(get(obj, "leavesqty"))
                                                       : Count(0);
      record.set(Field::delqty, record.count(Field::delqty) + removed);
    }
    // Table C.
    const bool matched = record.count(Field::matchqty) > 0;
    if (kind.new_order) {
      set_state(record, State::working);
    } else if (kind.cancel || kind.reduce) {
      if (matched) {
        set_state(record, open_quantity(record) > 0 ? State::partly_filled : State::filled);
      } else {
        set_state(record, kind.cancel ? State::cancelled : State::reduced);
      }
    } else if (kind.change) {
      set_state(record, matched && open_quantity(record) > 0 ? State::partly_filled : State::changed);
    } else if (kind.error) {
      copy_state(record, obj);
    }
    // With known false, an error reply adds no flag to a record it has just created.
    append_report_flags(record, kind, false);
    record.write();
  }
  // The keys are read from the report because the record gets its orderno later, in copy_report.
  vs::file_created_order(self, made, seq, get(obj, "orinetworkid"), get(obj, "orderno"));
  return made;
}

// Step 6, on both roads.
void copy_report(py::handle record, const vs::ReportView& obj) {
  vs::copy_fields(record, obj, {"orderno", "ordertime", "networkid"});
  // Kept out of the field lists because its text is stripped first.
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
  // Has to come last: it overwrites orderqty, and the quantity and state steps for a known order
  // must work with the value from before this report.
  copy_report(record, obj);
  return record;
}

}  // namespace hmrules
