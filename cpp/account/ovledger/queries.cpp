// Margin, positions and open positions of a foreign account. Every body
// carries the account number, its company and its group.
#include "account/ovledger/ovledger.hpp"

namespace velmora::ovledger {

namespace {

// The last text of each Request is the response record's name; the matching row record, such as
// "FMargin" for "FMarginResponse", is given separately to rows_result, so the two must be changed
// together.
const ledger::Request kMargin{"margin", "009", "FMarginResponse"};
const ledger::Request kPosition{"position", "002", "FPositionResponse"};
const ledger::Request kUnliquidation{"unliquidation", "021", "FUnliquidationResponse"};

// Builds the one body layout that the three foreign queries share: four values told apart by
// position, the last one empty. Company and group are read from the account object that
// ledger::run passes in, so an account without a groupno attribute raises here. The domestic
// bodies never read that attribute.
py::dict foreign_body(py::handle actno, py::handle account) {
  py::object company = account.attr("company");
  py::object groupno = account.attr("groupno");
  return ledger::tagged({actno, company, groupno, py::str("")});
}

// Always reports success with an empty error text, so it fits only rows that are already known to
// be a valid answer. Margin goes through it too, which is why a foreign margin result is built
// with records, where the domestic one uses first_record.
py::object rows_result(py::handle self, const ledger::Request& request, const char* record, py::handle rows) {
  return ledger::result(self, request, true, py::str(""), ledger::records(self, record, rows));
}

}  // namespace

py::object get_margin(py::handle self, py::handle actno) {
  return ledger::run(
      self, kMargin, actno, [&] { return support::concat_text_forms({py::str("get_margin actno"), actno, py::str(" begin")}); },
      [&](py::handle account) { return foreign_body(actno, account); },
      [&](py::handle rows) { return rows_result(self, kMargin, "FMargin", rows); });
}

// Differs from the other two queries in its begin line, which comes from a helper shared with the
// domestic client.
py::object get_position(py::handle self, py::handle actno, py::handle groupid, py::handle trader) {
  return ledger::run(
      self, kPosition, actno,
      [&] { return ledger::position_begin_line(actno, groupid, trader); },
      [&](py::handle account) { return foreign_body(actno, account); },
      [&](py::handle rows) { return rows_result(self, kPosition, "FPosition", rows); });
}

py::object get_unliquidation(py::handle self, py::handle actno) {
  return ledger::run(
      self, kUnliquidation, actno,
      [&] { return support::concat_text_forms({py::str("get_unliquidation actno"), actno, py::str("  begin")}); },
      [&](py::handle account) { return foreign_body(actno, account); },
      [&](py::handle rows) { return rows_result(self, kUnliquidation, "FUnliquidation", rows); });
}

}  // namespace velmora::ovledger
