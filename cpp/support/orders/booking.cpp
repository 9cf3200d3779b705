/*
 * Turns an order request into frames and books the record it concerns. The two outer send_order
 * overloads prepare the body first and the sequence number second, then share the inner one. That
 * one picks the record and collects its field changes by the kind of order, has ServiceSpec build
 * the frames, and only then passes record and changes to book_request.
 */
#include "support/orders/booking.hpp"

#include <vector>

#include "support/python/kit.hpp"
#include "support/python/names.hpp"
#include "support/records/field_lists.hpp"
#include "support/orders/state.hpp"

namespace velmora::support {

namespace {

// Takes the value the record holds now as the one before the change; the record itself is not
// written here.
FieldChange change_of(py::handle record, const char* name, py::object after) {
  return {name, record.attr(name), std::move(after)};
}

}  // namespace

namespace {

// self.getseq()
py::object draw_number(const OrderSendRules& rules, py::handle self) {
  // The native draw is used only where draws_natively allows it; otherwise getseq is looked up on
  // self, so a replaced method is still called.
  if (draws_natively(*rules.request, self)) return next_sequence(self);
  return call_method(self, name("getseq"));
}

// An order kind that matches no branch leaves `record` empty: its frames are still made and
// returned, but nothing is booked.
SentOrder send_order(const OrderVocabulary& words, const OrderSendRules& rules, py::handle self,
                     const RequestValues& request, const py::object& body, const py::object& seq) {
  const py::handle exectype = request[name("exectype")];
  py::object record;
  // Holds for cancels, changes and reductions, which act on an existing record; a new order
  // switches to "_SeqData".
  const char* index = "_NewSeqData";
  std::vector<FieldChange> changes;
  // Finds the existing record by the request's order number; a failed lookup throws before any
  // frame is made.
  auto working_order = [&] { return py::object(self.attr(name("_ordernoData"))[request[name("orderno")]]); };
  auto field = [&](const char* field_name) { return py::reinterpret_borrow<py::object>(request[name(field_name)]); };
  if (words.is(exectype, "NEW_ORDER")) {
    record = rules.new_order(words, request, seq);
    index = "_SeqData";
  } else if (words.is(exectype, "CANCEL_ORDER")) {
    record = working_order();
    changes = {change_of(record, "rawstatus", py::str("1")),
               change_of(record, "statuscode", words.constant("ORDEREDCANCEL_CODE")),
               change_of(record, "orderstatus", words.constant("ORDERINGCANCEL")),
               change_of(record, "note", field("note"))};
  } else if (equals(exectype, "M") || words.is(exectype, "CHANGE_ORDER")) {
    record = working_order();
    // Unlike a cancel, a change also carries the order type, condition and price from the request
    // into the record.
    changes = {change_of(record, "rawstatus", py::str("1")),
               change_of(record, "ordertype", field("ordertype")),
               change_of(record, "ordercondition", field("ordercondition")),
               change_of(record, "price", field("price")),
               change_of(record, "statuscode", words.constant("ORDEREDCHANGE_CODE")),
               change_of(record, "orderstatus", words.constant("ORDERINGCHANGE")),
               change_of(record, "note", field("note"))};
  } else if (words.is(exectype, "DELETE_ORDER")) {
    // A reduction leaves the flags alone; its quantity comes with the reports.
    record = working_order();
    // The code's name comes from the rules, so it can differ between rule sets, while cancel and
    // change use fixed names.
    changes = {change_of(record, "statuscode", words.constant(rules.reduce_code)),
               change_of(record, "orderstatus", words.constant("ORDERINGDEL")),
               change_of(record, "note", field("note"))};
  }
  const py::object spec = words.global("ServiceSpec");
  // spec.msg(spec.<function>, seq.encode("utf-8"), body), called the way
  // Python code calls a method: no bound method, no argument tuple.
  const py::object function = spec.attr(name(rules.function));
  // An exact str is encoded directly; anything else, a str subclass included, has its own encode
  // called.
  const py::object seq_bytes = PyUnicode_CheckExact(seq.ptr())
                                   ? owned(PyUnicode_AsUTF8String(seq.ptr()))
                                   : py::object(seq.attr(name("encode"))("utf-8"));
  // A sequence other than a tuple is converted, as before.
  const py::tuple frames(call_method(spec, name("msg"), {function, seq_bytes, body}));
  // Booked only after msg has succeeded, so an exception while building the frames leaves no
  // booking behind.
  if (record) book_request(self, seq, index, record, std::move(changes));
  return {seq, frames[0], frames[1]};
}

}  // namespace

SentOrder send_order(const OrderVocabulary& words, const OrderSendRules& rules, py::handle self,
                     const RequestValues& request) {
  // Only the order client's step comes here, while the logic's methods are
  // its class's own (native_order_send).
  const py::bytes body = request_body(request);
  // Drawn after the body is made, so a body that fails uses up no number.
  const py::object seq = next_sequence(self);
  return send_order(words, rules, self, request, body, seq);
}

py::tuple send_order(const OrderVocabulary& words, const OrderSendRules& rules, py::handle self,
                     py::handle request) {
  // The body first: it reads every field and refuses a control character
  // before a number is used up.
  const py::object body = converts_natively(*rules.request, self)
                              ? py::object(request_body(request, *rules.request))
                              : call_method(self, name("convert_to_bytes"), {request});
  // The inner send_order works on these values, whichever way the body was made.
  const RequestValues values = read_request(request, *rules.request);
  const py::object seq = draw_number(rules, self);
  const SentOrder sent = send_order(words, rules, self, values, body, seq);
  // Python callers get a plain tuple in the order sequence, frame, plain.
  return py::make_tuple(sent.seq, sent.frame, sent.plain);
}

}  // namespace velmora::support
