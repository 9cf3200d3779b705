// The working-order reload: orders already working when the client starts
// come from the web API, so they can be cancelled or changed and their
// reports find their records.
#include <optional>

#include "hmdeal.hpp"
#include "support/order_client.hpp"

namespace hmdeal {

namespace {

namespace oc = velmora::support::order_client;

bool empty_text(py::handle value) { return value.is_none() || value.equal(py::str("")); }

}  // namespace

void normalize_orderreply(py::handle self, py::handle orderreply) {
  py::object common = global("Common");
  orderreply.attr(N("price")) = common.attr(N("parse_float"))(orderreply.attr(N("price")));
  for (const char* name : {"orderqty", "nomatchqty", "matchqty", "delqty"}) {
    orderreply.attr(N(name)) = common.attr(N("parse_number"))(orderreply.attr(N(name)));
  }
  if (empty_text(orderreply.attr(N("orderno")))) orderreply.attr(N("orderno")) = "";
  if (empty_text(orderreply.attr(N("statuscode")))) orderreply.attr(N("statuscode")) = "";
  if (empty_text(orderreply.attr(N("rawstatus")))) orderreply.attr(N("rawstatus")) = "2";
}

// The reloaded maps replace the order logic's two indexes only at the end,
// together with every record that reports made or changed while the web
// service answered (IndexSnapshot): until then reports keep landing on the
// live indexes, and none of their work is lost to an older snapshot.
py::object reload_working_orders(py::handle self) {
  if (equals_false(self.attr(N("_enabled")))) return py::int_(0);
  py::object logic = self.attr(N("_replylogic"));
  std::optional<oc::IndexSnapshot> before;
  py::dict orders, networks;
  try {
    vs::as_python_error([&] {
      before.emplace(logic);
      for (auto entry : client::snapshot(self.attr(N("_usersettings")).attr(N("accounts")).attr(N("items"))())) {
        py::handle actno = entry[py::int_(0)];
        py::handle account = entry[py::int_(1)];
        if (equals_false(account.attr(N("alloworder")))) continue;
        py::object response = query_working_orders(self, actno);
        if (equals_false(response.attr(N("ok")))) {
          py::str error = text_of(response.attr(N("error")));
          client::log(self, concat({text("reload_working_orders -actno "), text_of(actno), text(" error "), error}));
          client::report(self, concat({text("reload_working_orders - "), error}));
          continue;
        }
        py::object data = response.attr(N("data"));
        if (data.is_none()) continue;
        for (py::handle record : data) {
          self.attr(N("_normalize_orderreply"))(record);
          py::object orderno = record.attr(N("orderno"));
          if (orderno.equal(py::str(""))) continue;
          orders[orderno] = record;
          py::object networkid = record.attr(N("networkid"));
          if (!empty_text(networkid)) networks[networkid] = record;
        }
      }
    });
  } catch (py::error_already_set& error) {
    if (!vs::is_ordinary(error)) throw;
    if (before) before->install(logic, orders, networks);
    py::str detail = vs::error_text(error);
    client::log(self, concat({text("reload_working_orders -Exception "), detail}));
    client::report(self, concat({text("reload_working_orders - Exception "), detail}));
    return py::int_(0);
  }
  const auto count = orders.size();
  before->install(logic, orders, networks);
  client::log(self, concat({text("reload_working_orders -count "), text_of(py::int_(count))}));
  return py::int_(count);
}

}  // namespace hmdeal
