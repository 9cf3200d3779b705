// Booking of order requests: the pending record of a new foreign order, and
// the rules of order_send (support/orders/booking) for foreign requests.
#include "ovrules.hpp"
#include "support/orders/booking.hpp"
#include "support/orders/state.hpp"

namespace ovrules {

namespace {

// "1" or "2" for one leg, "3" or "4" for a spread; the lower of each pair
// when the first leg's put-or-call is "F".
py::str product_kind(const vs::RequestValues& request) {
  const py::handle second = request[vs::name("symbol2")];
  const bool spread = !second.is_none() && !vs::equals(second, "");
  const bool future = vs::equals(request[vs::name("putorcall")], "F");
  return py::str(spread ? (future ? "3" : "4") : (future ? "1" : "2"));
}

py::object new_order_record(const vs::OrderVocabulary& words, const vs::RequestValues& request, py::handle seq) {
  vs::RecordFill record = words.fill("FOrderReply");
  words.begin_pending(record, seq);
  request.copy_to(record, {"orderno"});
  record.set(vs::name("productkind"), product_kind(request));
  request.copy_to(record, {"brokerid", "investoracno", "subact"});
  request.copy_to(record, kContract);
  request.copy_to(record, {"bs", "ordertype", "price", "stopprice", "orderqty"});
  record.set(vs::name("pricebase"), zero());
  request.copy_to(record, {"ordercondition", "opencloseflag"});
  words.end_pending(record, request);
  return record.finish();
}

const vs::OrderSendRules& send_rules() {
  static const vs::OrderSendRules rules{&send210_layout(), "OVDEAL_ORDER", "ORDEREDDEL_CODE",
                                        &new_order_record};
  return rules;
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) { return vs::send_order(words, send_rules(), self, obj); }

vs::SentOrder order_send_values(py::handle self, const vs::RequestValues& request) {
  return vs::send_order(words, send_rules(), self, request);
}

}  // namespace ovrules
