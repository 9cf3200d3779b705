// Booking of order requests: the pending record of a new domestic order, and
// the rules of order_send (support/orders/booking) for domestic requests.
#include "hmrules.hpp"
#include "support/python/names.hpp"
#include "support/orders/booking.hpp"
#include "support/orders/state.hpp"

namespace hmrules {

namespace {

py::object new_order_record(const vs::OrderVocabulary& words, py::handle obj, const py::str& seq) {
  vs::RecordFill record = words.fill("DOrderReply");
  words.begin_pending(record, seq);
  record.copy(obj, {"orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs", "ordertype",
                    "price", "orderqty", "ordercondition", "opencloseflag"});
  words.end_pending(record, obj);
  return record.finish();
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) {
  static const vs::OrderSendRules rules{&send200_layout(), "HMDEAL_ORDER", "START", &new_order_record};
  return vs::send_order(words, rules, self, obj);
}

}  // namespace hmrules
