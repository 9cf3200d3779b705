// Margin, positions and open positions of a domestic account.
#include "account/hmledger/hmledger.hpp"

namespace velmora::hmledger {

namespace {

// Each Request is handed both to ledger::run and to ledger::result, so a query and its answer
// share one description. The last text names a response record, which for these three belongs to
// the domestic account queries.
const ledger::Request kMargin{"margin", "107", "DMarginResponse"};
const ledger::Request kPosition{"position", "103", "DPositionResponse"};
const ledger::Request kUnliquidation{"unliquidation", "102", "DUnliquidationResponse"};

}  // namespace

// The work is split into steps given to ledger::run: one makes the begin line, one builds the body
// from the account, one turns the reply rows into a result. The lambdas capture the arguments by
// reference, so they are valid only until this call returns.
py::object get_margin(py::handle self, py::handle actno, py::handle currency) {
  return ledger::run(
      self, kMargin, actno,
      [&] { return support::concat_text_forms({py::str("get_margin actno"), actno, py::str(" currency"), currency, py::str(" begin")}); },
      [&](py::handle account) {
        py::object company = account.attr("company");
        py::str empty("");
        // Nothing but its position marks a value, so the empty texts hold places. Currency is the
        // fifth of seven; dropping an empty text before it would move it to the fourth.
        return ledger::tagged({actno, company, empty, empty, currency, empty, empty});
      },
      [&](py::handle rows) {
        // Only one margin record is handed back here, made by first_record, while the two queries
        // below pass their rows to records.
        return ledger::result(self, kMargin, true, py::str(""), ledger::first_record(self, "DMargin", rows));
      });
}

py::object get_position(py::handle self, py::handle actno, py::handle groupid, py::handle trader) {
  return ledger::run(
      self, kPosition, actno,
      [&] { return ledger::position_begin_line(actno, groupid, trader); },
      [&](py::handle account) {
        py::object company = account.attr("company");
        py::str empty("");
        // Six values, of which only the first two are filled; the body is the same for every call
        // on one account.
        return ledger::tagged({actno, company, empty, empty, empty, empty});
      },
      [&](py::handle rows) {
        return ledger::result(self, kPosition, true, py::str(""), ledger::records(self, "DPosition", rows));
      });
}

py::object get_unliquidation(py::handle self, py::handle actno, py::handle currency, py::handle action,
                             py::handle sort) {
  return ledger::run(
      self, kUnliquidation, actno,
      [&] {
        return support::concat_text_forms({py::str("get_unliquidation actno"), actno, py::str(" currency"), currency,
                               py::str(" action"), action, py::str(" sort"), sort, py::str(" begin")});
      },
      [&](py::handle account) {
        py::object company = account.attr("company");
        py::str empty("");
        // Nine values: currency is the fifth, action the sixth and sort the ninth. The two empty
        // texts between action and sort keep sort in its place.
        return ledger::tagged({actno, company, empty, empty, currency, action, empty, empty, sort});
      },
      [&](py::handle rows) {
        return ledger::result(self, kUnliquidation, true, py::str(""),
                              ledger::records(self, "DUnliquidation", rows));
      });
}

}  // namespace velmora::hmledger
