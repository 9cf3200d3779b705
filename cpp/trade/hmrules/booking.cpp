// Booking of order requests: the pending record of a new domestic order, and
// the rules of order_send (support/order_booking) for domestic requests.
#include "hmrules.hpp"
#include "support/names.hpp"
#include "support/order_booking.hpp"
#include "support/order_state.hpp"

namespace hmrules {

namespace {

py::object new_order_record(const vs::OrderVocabulary& words, py::handle obj, const py::str& seq) {
  vs::RecordFill record = words.fill("DOrderReply");
  auto copy = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) record.set(vs::name(name), obj.attr(vs::name(name)));
  };
  record.set(vs::name("seq"), seq);
  record.set(vs::name("ordertime"), words.now("%H:%M:%S"));
  record.set(vs::name("mdate"), words.now(vs::kRecordTime));
  copy({"orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs", "ordertype", "price",
        "orderqty", "ordercondition", "opencloseflag"});
  for (const char* name : {"matchqty", "nomatchqty", "delqty"}) record.set(vs::name(name), py::int_(0));
  record.set(vs::name("statuscode"), words.constant("START"));
  record.set(vs::name("orderstatus"), words.constant("ORDERING"));
  copy({"ae", "odrmedia", "order_src"});
  record.set(vs::name("tradedate"), words.now("%Y%m%d"));
  copy({"op", "aeflag", "loginid", "note"});
  record.set(vs::name("rawstatus"), py::str("1"));
  return record.finish();
}

}  // namespace

py::tuple order_send(py::handle self, py::handle obj) {
  static const vs::OrderSendRules rules{&send200_layout(), "HMDEAL_ORDER", "START", &new_order_record};
  return vs::send_order(words, rules, self, obj);
}

}  // namespace hmrules
