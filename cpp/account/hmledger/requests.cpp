// Combination or split of two option legs, and netting of an account's
// simultaneous buy and sell positions. The service answers with rows whose
// first one tells the outcome: "TAG2" "00" for accepted, else "TAG3" says why.
#include "account/hmledger/hmledger.hpp"
#include "account/hmledger/strike.hpp"
#include "support/python/kit.hpp"

namespace velmora::hmledger {

namespace {

const ledger::Request kCombine{"combine", "119", "Response"};
const ledger::Request kNet{"net", "120", "Response"};

// Turns a strike that cannot be written in nine digits into a refusal with the given message,
// while a value that is neither text nor number still raises the TypeError of formatted_strike.
// For example 25.5 is written as 25.5000, loses its point to become 255000, and is padded to
// "000255000".
py::str strike_text(py::handle value, const char* name, const char* refusal) {
  std::optional<std::string> text = formatted_strike(value, name);
  if (!text) throw ledger::Refused{py::str(refusal)};
  return py::str(*text);
}

// The first row's verdict; no row at all is a refusal of its own.
py::object verdict(py::handle self, const ledger::Request& request, py::handle rows) {
  // This test must come before the first row is read, since indexing an empty list would raise an
  // IndexError instead of giving the refusal. None is caught by it as well.
  if (!velmora::support::truthy(rows)) throw ledger::Refused{py::str("沒有資料")};
  py::object first = rows[py::int_(0)];
  py::object status = first[py::str("TAG2")];
  // The comparison is with the text "00", so a number 0 would not count as accepted. An accepted
  // request carries no data, only None.
  if (status.equal(py::str("00"))) return ledger::result(self, request, true, py::str(""), py::none());
  // Read only after a status other than "00", so an accepted row need not have this key. The
  // reason becomes the error text of the result as it was received.
  py::object reason = first[py::str("TAG3")];
  return ledger::result(self, request, false, reason, py::none());
}

}  // namespace

py::object get_combine(py::handle self, py::handle type, py::handle actno, py::handle comno1, py::handle comym1,
                       py::handle strikeprice1, py::handle callput1, py::handle bs1, py::handle qty1,
                       py::handle comno2, py::handle comym2, py::handle strikeprice2, py::handle callput2,
                       py::handle bs2, py::handle qty2) {
  // Uses the same steps as the queries, but the rows go to verdict, because the answer is an
  // outcome and not a list of records.
  return ledger::run(
      self, kCombine, actno,
      [&] {
        return support::concat_text_forms({py::str("get_combine actno"), actno, py::str(" comno1"), comno1,
                               py::str(" , comym1 "), comym1, py::str(", strikeprice1"), strikeprice1,
                               py::str(" ,callput1"), callput1, py::str(",bs1"), bs1, py::str(",qty1"), qty1,
                               py::str(",comno2"), comno2, py::str(",comym2"), comym2,
                               py::str(",strikeprice2"), strikeprice2, py::str(",callput2"), callput2,
                               py::str(",bs2"), bs2, py::str(",qty2"), qty2, py::str(" begin")});
      },
      [&](py::handle account) {
        // Both strikes are converted before the body is put together, so a refused one leaves this
        // step with no body made. The first leg is converted first: when both strikes are bad, the
        // message names strikeprice1.
        py::str strike1 = strike_text(strikeprice1, "strikeprice1", "strikeprice1 必須為數值");
        py::str strike2 = strike_text(strikeprice2, "strikeprice2", "strikeprice2 必須為數值");
        py::object company = account.attr("company");
        py::str fixed("0001");
        py::str empty("");
        // Twenty values, told apart by position. Company comes before the account number here, the
        // reverse of the margin and position queries. The first leg fills places 6 to 11 and the
        // second 12 to 17, each in the order product, month, strike, call or put, side, quantity;
        // three empty texts close the list.
        return ledger::tagged({company, actno, type, fixed, fixed, comno1, comym1, strike1, callput1, bs1, qty1,
                               comno2, comym2, strike2, callput2, bs2, qty2, empty, empty, empty});
      },
      [&](py::handle rows) { return verdict(self, kCombine, rows); });
}

py::object get_net(py::handle self, py::handle actno) {
  return ledger::run(
      self, kNet, actno, [&] { return support::concat_text_forms({py::str("get_net actno"), actno, py::str("  begin")}); },
      [&](py::handle account) {
        py::object company = account.attr("company");
        py::str fixed("0001");
        py::str empty("");
        // Twelve values that open like the combination body: company, account, then "2" in the
        // place where get_combine puts its type, and the fixed text twice. The seven empty texts
        // fill the remaining places.
        return ledger::tagged({company, actno, py::str("2"), fixed, fixed, empty, empty, empty, empty, empty,
                               empty, empty});
      },
      [&](py::handle rows) { return verdict(self, kNet, rows); });
}

}  // namespace velmora::hmledger
