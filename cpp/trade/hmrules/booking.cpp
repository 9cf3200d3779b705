// Booking of order requests: order_send takes the request's sequence number,
// records the pending state of the order and builds the frame; order_unsend
// takes the booking back when the frame could not be written.
//
// Everything that can fail (the body, which refuses control characters, the
// order lookup, the frame) runs before anything is booked, so a request that
// fails here leaves no trace but its used-up sequence number. The booking
// still precedes the return, so the record is in place before the frame can
// leave the client and before any report for it can arrive.
#include <vector>

#include "hmrules.hpp"
#include "support/order_state.hpp"

namespace hmrules {

namespace vs = velmora::support;

namespace {

// The record of a new order, filled from the request.
py::object new_order_record(py::handle obj, const py::str& seq) {
  py::object record = module.attr("DOrderReply")();
  record.attr("seq") = seq;
  record.attr("ordertime") = now_text("%H:%M:%S");
  record.attr("mdate") = now_text(kDateTime);
  for (const char* name : {"orderno", "productkind", "brokerid", "investoracno", "subact", "productid",
                           "bs", "ordertype", "price", "orderqty", "ordercondition", "opencloseflag"}) {
    record.attr(name) = obj.attr(name);
  }
  for (const char* name : {"matchqty", "nomatchqty", "delqty"}) record.attr(name) = py::int_(0);
  record.attr("statuscode") = constant("START");
  record.attr("orderstatus") = constant("ORDERING");
  for (const char* name : {"ae", "odrmedia", "order_src"}) record.attr(name) = obj.attr(name);
  record.attr("tradedate") = now_text("%Y%m%d");
  for (const char* name : {"op", "aeflag", "loginid", "note"}) record.attr(name) = obj.attr(name);
  record.attr("rawstatus") = py::str("1");
  return record;
}

vs::FieldChange change(py::handle record, const char* name, py::object after) {
  return {name, record.attr(name), std::move(after)};
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) {
  const py::bytes body = convert_to_bytes(obj);
  const py::str seq = vs::next_sequence(self);
  const py::object exectype = get(obj, "exectype");
  py::object record;
  const char* index = nullptr;
  std::vector<vs::FieldChange> changes;
  if (is(exectype, "NEW_ORDER")) {
    record = new_order_record(obj, seq);
    index = "_SeqData";
  } else if (is(exectype, "CANCEL_ORDER")) {
    record = get(self, "_ordernoData")[get(obj, "orderno")];
    changes = {change(record, "rawstatus", py::str("1")),
               change(record, "statuscode", constant("ORDEREDCANCEL_CODE")),
               change(record, "orderstatus", constant("ORDERINGCANCEL")),
               change(record, "note", get(obj, "note"))};
  } else if (vs::equals(exectype, "M") || is(exectype, "CHANGE_ORDER")) {
    record = get(self, "_ordernoData")[get(obj, "orderno")];
    changes = {change(record, "rawstatus", py::str("1")),
               change(record, "ordertype", get(obj, "ordertype")),
               change(record, "ordercondition", get(obj, "ordercondition")),
               change(record, "price", get(obj, "price")),
               change(record, "statuscode", constant("ORDEREDCHANGE_CODE")),
               change(record, "orderstatus", constant("ORDERINGCHANGE")),
               change(record, "note", get(obj, "note"))};
  } else if (is(exectype, "DELETE_ORDER")) {
    // A reduction leaves the flags alone; its quantity comes with the reports.
    record = get(self, "_ordernoData")[get(obj, "orderno")];
    changes = {change(record, "statuscode", constant("START")),
               change(record, "orderstatus", constant("ORDERINGDEL")),
               change(record, "note", get(obj, "note"))};
  }
  if (record && !index) index = "_NewSeqData";

  const py::object spec = module.attr("ServiceSpec");
  const py::tuple frames = spec.attr("msg")(spec.attr("HMDEAL_ORDER"), seq.attr("encode")("utf-8"), body);
  if (record) vs::book_request(self, seq, index, record, std::move(changes));
  return py::make_tuple(seq, frames[0], frames[1]);
}

bool order_unsend(py::handle self, py::handle seq) { return vs::take_back_booking(self, seq); }

}  // namespace hmrules
