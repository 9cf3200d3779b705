// Booking of order requests: the pending record of a new foreign order, and
// the rules of order_send (support/orders/booking) for foreign requests.
#include "ovrules.hpp"
#include "support/orders/booking.hpp"
#include "support/orders/state.hpp"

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
  vs::RecordFill record = words.fill("FOrderReply");
  words.begin_pending(record, seq);
  record.copy(obj, {"orderno"});
  record.set(vs::name("productkind"), product_kind(obj));
  record.copy(obj, {"brokerid", "investoracno", "subact"});
  record.copy(obj, kContract);
  record.copy(obj, {"bs", "ordertype", "price", "stopprice", "orderqty"});
  record.set(vs::name("pricebase"), zero());
  record.copy(obj, {"ordercondition", "opencloseflag"});
  words.end_pending(record, obj);
  return record.finish();
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) {
  static const vs::OrderSendRules rules{&send210_layout(), "OVDEAL_ORDER", "ORDEREDDEL_CODE",
                                        &new_order_record};
  return vs::send_order(words, rules, self, obj);
}

}  // namespace ovrules
