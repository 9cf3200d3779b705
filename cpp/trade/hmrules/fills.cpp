// Fill reports (parse_match): each execution id is applied once; a fill
// brings its order record up to date, or creates the record of an order that
// no index holds. A fill whose numbers cannot be read is refused whole: it
// changes nothing and its execution id stays free for the service's resend.
// A fill on a done order (filled, cancelled) leaves it done.
//
// A fill counts once: the order's filled lots follow the service's cumulative
// figure where the fill carries one (lots_filled_after), so a fill that a
// working-order reload already showed is not added again.
//
// The order is looked up by the fill frame's sequence number without the
// blanks that fill the header field: a request's booking is filed under the
// number as getseq gave it, so a fill that comes before the acknowledgement
// lands on the booked order instead of creating a second record.
#include "hmrules.hpp"
#include "support/python/names.hpp"
#include "support/orders/state.hpp"
#include "support/records/report_records.hpp"

#include <optional>

namespace hmrules {

namespace {

py::object fill_record(const vs::ReportView& obj) {
  py::object fill = words.make("DMatchReply");
  vs::copy_fields(fill, obj, {"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                              "productkind", "productid", "bs", "matchprice", "matchqty"});
  fill.attr(vs::name("matchseq")) = get(obj, "execid");
  fill.attr(vs::name("matchpricefoot1")) = get(obj, "matchprice1");
  fill.attr(vs::name("matchpricefoot2")) = get(obj, "matchprice2");
  fill.attr(vs::name("mdate")) = now_text(kDateTime);
  return fill;
}

bool is_fill(py::handle exectype) { return is(exectype, "PART_MATCH") || is(exectype, "FULL_MATCH"); }

// The numbers a fill brings, checked before anything is applied: a fill that
// cannot be read is refused whole.
void require_fill_numbers(const vs::ReportView& obj) {
  for (const char* count : {"matchqty", "leavesqty", "cumqty"}) vs::require_number(get(obj, count), count, true);
  for (const char* price : {"matchprice", "matchprice1", "matchprice2"}) vs::require_number(get(obj, price), price, false);
}

// A fill on a known order: everything it changes is worked out first and
// written last, so a fill that fails on the way changes nothing.
void apply_fill(py::handle known, const vs::ReportView& obj, py::handle seq) {
  using vs::Count;
  using Field = vs::OrderField;
  const py::object exectype = get(obj, "exectype");
  vs::OrderFields record(known);
  const bool was_done = words.is_done(record);
  Count matchqty = record.count(Field::matchqty);
  Count nomatchqty = record.count(Field::nomatchqty);
  const Count orderqty = record.count(Field::orderqty);
  if (!is(exectype, "ERROR_REPLY")) {
    matchqty = vs::lots_filled_after(matchqty, record.outside_count(get(obj, "matchqty")),
                                     record.outside_count(get(obj, "cumqty")));
    if (orderqty > 0) {
      const Count open = orderqty - matchqty - record.count(Field::delqty);
      nomatchqty = open > 0 ? open : Count(0);
    }
  }
  std::optional<State> state;
  if (!vs::equals(record.value(Field::statuscode), "9948") && is_fill(exectype)) {
    state = orderqty > 0 && nomatchqty > 0 ? State::partly_filled : State::filled;
    if (was_done) state = words.keep_done(record, *state, matchqty);
  }
  py::object flags = record.value(Field::rawstatus) + py::reinterpret_borrow<py::object>(record.outside(constant("CANCEL_ORDER")));
  if (!vs::holds(flags, "2")) flags = flags + py::str("e");
  const bool take_seq = vs::equals(get(known, "seq"), "");

  known.attr(vs::name("orderno")) = get(obj, "orderno");
  known.attr(vs::name("tradedate")) = get(obj, "tradedate");
  if (take_seq) known.attr(vs::name("seq")) = seq;
  known.attr(vs::name("mdate")) = now_text(kDateTime);
  known.attr(vs::name("networkid")) = get(obj, "networkid");
  record.set(Field::matchqty, matchqty);
  record.set(Field::nomatchqty, nomatchqty);
  if (state) set_state(record, *state);
  record.set(Field::rawstatus, flags);
  record.write();
}

py::object create_from_fill(py::handle self, const vs::ReportView& obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  py::object record = words.make("DOrderReply");
  vs::copy_fields(record, obj, {"networkid", "orderno", "productkind", "brokerid", "investoracno", "subact",
                                "productid", "bs"});
  record.attr(vs::name("price")) = get(obj, "matchprice");
  record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("mdate")) = now_text(kDateTime);
  if (!is(exectype, "ERROR_REPLY")) {
    record.attr(vs::name("nomatchqty")) = get(obj, "leavesqty");
    vs::OrderFields fields(record);
    fields.set(vs::OrderField::matchqty,
               vs::lots_filled_after(vs::Count(0), fields.outside_count(get(obj, "matchqty")),
                                     fields.outside_count(get(obj, "cumqty"))));
  }
  if (is_fill(exectype) && !get(record, "orderqty").equal(zero())) {
    const bool open = get(record, "orderqty") > zero() && get(record, "nomatchqty") > zero();
    set_state(record, open ? State::partly_filled : State::filled);
  }
  append_flag(record, constant("CANCEL_ORDER"));
  if (!vs::holds(get(record, "rawstatus"), "2")) append_flag(record, py::str("E"));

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
    apply_fill(record, obj, seq);
  } else {
    record = create_from_fill(self, obj, seq);
  }
  // Counted as handled once applied: a fill that could not be applied is
  // applied when the service sends it again.
  vs::index_put(self, "_matchData", execid, fill);
  return py::make_tuple(record, fill);
}

}  // namespace hmrules
