// Booking of order requests: the pending record of a new domestic order, and
// the rules of order_send (support/orders/booking) for domestic requests.
#include "hmrules.hpp"
#include "support/python/names.hpp"
#include "support/orders/booking.hpp"
#include "support/orders/state.hpp"

namespace hmrules {

namespace {

py::object new_order_record(const vs::OrderVocabulary& words, const vs::RequestValues& request, py::handle seq) {
  vs::RecordFill record = words.fill("DOrderReply");
  words.begin_pending(record, seq);
  request.copy_to(record, {"orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs", "ordertype",
                    "price", "orderqty", "ordercondition", "opencloseflag"});
  words.end_pending(record, request);
  return record.finish();
}

const vs::OrderSendRules& send_rules() {
  static const vs::OrderSendRules rules{&send200_layout(), "HMDEAL_ORDER", "START", &new_order_record};
  return rules;
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) { return vs::send_order(words, send_rules(), self, obj); }

vs::SentOrder order_send_values(py::handle self, const vs::RequestValues& request) {
  return vs::send_order(words, send_rules(), self, request);
}

}  // namespace hmrules
