// Fill reports (parse_match): each execution id is handled once; a fill
// brings its order record up to date, or creates the record of an order that
// no index holds.
//
// The order is looked up by the fill frame's sequence number without the
// blanks that fill the header field: a request's booking is filed under the
// number as getseq gave it, so a fill that comes before the acknowledgement
// lands on the booked order instead of creating a second record.
#include "hmrules.hpp"
#include "support/names.hpp"
#include "support/order_state.hpp"

namespace hmrules {

namespace {

py::object fill_record(py::handle obj) {
  py::object fill = words.make("DMatchReply");
  for (const char* name : {"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                           "productkind", "productid", "bs", "matchprice", "matchqty"}) {
    fill.attr(vs::name(name)) = obj.attr(vs::name(name));
  }
  fill.attr(vs::name("matchseq")) = get(obj, "execid");
  fill.attr(vs::name("matchpricefoot1")) = get(obj, "matchprice1");
  fill.attr(vs::name("matchpricefoot2")) = get(obj, "matchprice2");
  fill.attr(vs::name("mdate")) = now_text(kDateTime);
  return fill;
}

// The status a fill gives: partly filled while some of the order is open.
void set_fill_state(py::handle record) {
  const bool open = get(record, "orderqty") > zero() && get(record, "nomatchqty") > zero();
  set_state(record, open ? State::partly_filled : State::filled);
}

bool is_fill(py::handle exectype) { return is(exectype, "PART_MATCH") || is(exectype, "FULL_MATCH"); }

void apply_fill(py::handle record, py::handle obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  record.attr(vs::name("orderno")) = get(obj, "orderno");
  record.attr(vs::name("tradedate")) = get(obj, "tradedate");
  if (vs::equals(get(record, "seq"), "")) record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("mdate")) = now_text(kDateTime);
  record.attr(vs::name("networkid")) = get(obj, "networkid");
  if (!is(exectype, "ERROR_REPLY")) {
    record.attr(vs::name("matchqty")) = get(record, "matchqty") + get(obj, "matchqty");
    if (get(record, "orderqty") > zero()) {
      const py::object open =
          get(record, "orderqty") - get(record, "matchqty") - get(record, "delqty");
      record.attr(vs::name("nomatchqty")) = open > zero() ? open : zero();
    }
  }
  if (!vs::equals(get(record, "statuscode"), "9948") && is_fill(exectype)) set_fill_state(record);
  append_flag(record, constant("CANCEL_ORDER"));
  if (!vs::holds(get(record, "rawstatus"), "2")) append_flag(record, py::str("e"));
}

py::object create_from_fill(py::handle self, py::handle obj, py::handle seq) {
  const py::object exectype = get(obj, "exectype");
  py::object record = words.make("DOrderReply");
  for (const char* name : {"networkid", "orderno", "productkind", "brokerid", "investoracno", "subact",
                           "productid", "bs"}) {
    record.attr(vs::name(name)) = obj.attr(vs::name(name));
  }
  record.attr(vs::name("price")) = get(obj, "matchprice");
  record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("mdate")) = now_text(kDateTime);
  if (!is(exectype, "ERROR_REPLY")) {
    record.attr(vs::name("nomatchqty")) = get(obj, "leavesqty");
    record.attr(vs::name("matchqty")) = get(obj, "cumqty");
  }
  if (is_fill(exectype) && !get(record, "orderqty").equal(zero())) set_fill_state(record);
  append_flag(record, constant("CANCEL_ORDER"));
  if (!vs::holds(get(record, "rawstatus"), "2")) append_flag(record, py::str("E"));

  vs::file_created_order(self, record, seq, get(obj, "networkid"), get(obj, "orderno"));
  return record;
}

}  // namespace

py::object parse_match(py::handle self, py::handle obj, py::handle seq) {
  const py::object execid = get(obj, "execid");
  if (vs::index_get(self, "_matchData", execid)) return py::none();
  const py::object fill = fill_record(obj);
  // Counted as handled before the order is touched: a retransmission of a
  // fill whose handling failed is not added a second time.
  vs::index_put(self, "_matchData", execid, fill);

  py::object record = vs::find_order(self, seq, get(obj, "orderno"));
  if (record) {
    apply_fill(record, obj, seq);
  } else {
    record = create_from_fill(self, obj, seq);
  }
  return py::make_tuple(record, fill);
}

}  // namespace hmrules
