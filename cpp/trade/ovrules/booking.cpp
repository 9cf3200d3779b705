// Booking of order requests: the pending record of a new foreign order, and
// the rules of order_send (support/order_booking) for foreign requests.
#include "ovrules.hpp"
#include "support/order_booking.hpp"
#include "support/order_state.hpp"

namespace ovrules {

namespace {

// "1" or "2" for one leg, "3" or "4" for a spread; the lower of each pair
// when the first leg's put-or-call is "F".
py::str product_kind(py::handle obj) {
  const py::object second = get(obj, "symbol2");
  const bool spread = !second.is_none() && !vs::equals(second, "");
  const bool future = vs::equals(get(obj, "putorcall"), "F");
  return py::str(spread ? (future ? "3" : "4") : (future ? "1" : "2"));
}

py::object new_order_record(const vs::OrderVocabulary& words, py::handle obj, const py::str& seq) {
  py::object record = words.make("FOrderReply");
  record.attr(vs::name("seq")) = seq;
  record.attr(vs::name("ordertime")) = words.now("%H:%M:%S");
  record.attr(vs::name("mdate")) = words.now(vs::kRecordTime);
  record.attr(vs::name("orderno")) = get(obj, "orderno");
  record.attr(vs::name("productkind")) = product_kind(obj);
  copy_fields(record, obj, {"brokerid", "investoracno", "subact"});
  copy_fields(record, obj, kContract);
  copy_fields(record, obj, {"bs", "ordertype", "price", "stopprice", "orderqty"});
  record.attr(vs::name("pricebase")) = zero();
  copy_fields(record, obj, {"ordercondition", "opencloseflag"});
  for (const char* name : {"matchqty", "nomatchqty", "delqty"}) record.attr(name) = zero();
  record.attr(vs::name("statuscode")) = words.constant("START");
  record.attr(vs::name("orderstatus")) = words.constant("ORDERING");
  copy_fields(record, obj, {"ae", "odrmedia", "order_src"});
  record.attr(vs::name("tradedate")) = words.now("%Y%m%d");
  copy_fields(record, obj, {"op", "aeflag", "loginid", "note"});
  record.attr(vs::name("rawstatus")) = py::str("1");
  return record;
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) {
  static const vs::OrderSendRules rules{&send210_layout(), "OVDEAL_ORDER", "ORDEREDDEL_CODE",
                                        &new_order_record};
  return vs::send_order(words, rules, self, obj);
}

}  // namespace ovrules
