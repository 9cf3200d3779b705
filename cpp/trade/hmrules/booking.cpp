// Booking of order requests: the pending record of a new domestic order, and
// the rules of order_send (support/order_booking) for domestic requests.
#include "hmrules.hpp"
#include "support/names.hpp"
#include "support/order_booking.hpp"
#include "support/order_state.hpp"

namespace hmrules {

namespace {

py::object new_order_record(const vs::OrderVocabulary& words, py::handle obj, const py::str& seq) {
  py::object record = words.make("DOrderReply");
  record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("ordertime")) = words.now("%H:%M:%S");
  record.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  for (const char* name : {"orderno", "productkind", "brokerid", "investoracno", "subact", "productid",
                           "bs", "ordertype", "price", "orderqty", "ordercondition", "opencloseflag"}) {
    record.attr(vs::name(name)) = obj.attr(vs::name(name));
  }
  for (const char* name : {"matchqty", "nomatchqty", "delqty"}) record.attr(vs::name(name)) = py::int_(0);
  record.attr(vs::name("statuscode")) = words.constant("START");
  record.attr(vs::name("orderstatus")) = words.constant("ORDERING");
  for (const char* name : {"ae", "odrmedia", "order_src"}) record.attr(vs::name(name)) = obj.attr(vs::name(name));
  record.attr(vs::name("tradedate")) = words.now("%Y%m%d");
  for (const char* name : {"op", "aeflag", "loginid", "note"}) record.attr(vs::name(name)) = obj.attr(vs::name(name));
  record.attr(vs::name("rawstatus")) = py::str("1");
  return record;
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) {
  static const vs::OrderSendRules rules{&send200_layout(), "HMDEAL_ORDER", "START", &new_order_record};
  return vs::send_order(words, rules, self, obj);
}

}  // namespace hmrules
