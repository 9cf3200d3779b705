// The script's catalogue, contract and account queries.
//
// The registry getters and get_accounts are plain accessors: None without a
// login (or the permission they need), nothing logged. The three web queries
// always answer with a response record, log their request and outcome, and
// turn every error on the way into a failed response reported to on_error.
// Every value a script passes into a route's query string is percent-encoded.
#include "facade/velmora/facade.hpp"
#include "support/clients/client.hpp"

namespace velmora::facade {

namespace {

constexpr const char* kNotLoggedIn = "尚未登入";
constexpr const char* kNoForeignPermission = "尚未登入或未有外期權限";
constexpr const char* kBadProductCode = "請輸入正確商品代碼";
constexpr const char* kBadType = "請輸入正確類別";
constexpr const char* kNoProductCode = "請輸入商品代碼";

bool logged_in(py::handle self) { return truthy(self.attr("login_status_flag")); }

// Foreign catalogues need the permission for foreign orders or foreign
// market data (the second is read only when the first is missing).
bool foreign_allowed(py::handle settings) {
  return truthy(settings.attr("auth_ovdeal")) || truthy(settings.attr("auth_ovtape"));
}

py::object get_domestic_products(py::handle self) {
  if (!logged_in(self)) return py::none();
  return global("Hmcatalogs").attr("Hmcatalogs");
}

py::object foreign_registry(py::handle self, const char* cls, const char* attribute) {
  if (!logged_in(self)) return py::none();
  if (!foreign_allowed(self.attr("_usersettings"))) return py::none();
  return global(cls).attr(attribute);
}

py::object get_accounts(py::handle self) {
  if (!logged_in(self)) return py::none();
  py::object settings = self.attr("_usersettings");
  if (settings.is_none()) return py::none();
  return py::list(settings.attr("accounts").attr("keys")());
}

py::object refusal(const char* record, py::handle reason) {
  return response(record, false, reason, py::none());
}

// The records built from the reply's array, one per element, in order.
py::list records_of(py::handle http_response, const char* record_class) {
  py::object elements = global("json").attr("loads")(http_response.attr("data").attr("text"));
  py::object cls = global(record_class);
  py::list records;
  for (py::handle element : py::iter(elements)) records.append(cls(element));
  return records;
}

// Runs a web query; an error on the way is logged with `failure_prefix`,
// passed to on_error with the same text, and answered as a failure carrying
// the error's own text. Errors of the log or of on_error leave the method.
template <typename Body>
py::object web_query(py::handle self, const char* record, const char* failure_prefix, Body body) {
  return guarded_operation(body, [&](py::error_already_set& error) {
    py::str reason = error_text(error);
    report(self, concat({literal(failure_prefix), reason}));
    return refusal(record, reason);
  });
}

// A web API failure: logged, not passed to on_error, answered with the
// reply's errormessage.
py::object failed_request(py::handle self, const char* record, const char* failure_prefix,
                          py::handle http_response) {
  py::object message = http_response.attr("errormessage");
  log(self, concat({literal(failure_prefix), text(message)}));
  return refusal(record, message);
}

py::object get_domestic_contracts(py::handle self, py::handle symbol, py::handle type) {
  constexpr const char* kRecord = "HmseriesResponse";
  constexpr const char* kFailure = "get_domestic_contracts -Exception ";
  return web_query(self, kRecord, kFailure, [&]() -> py::object {
    if (!logged_in(self)) return refusal(kRecord, literal(kNotLoggedIn));
    log(self, concat({literal("get_domestic_contracts -symbol "), text(symbol)}));
    if (py::len(symbol) < 3) return refusal(kRecord, literal(kBadProductCode));
    py::str route;
    if (type.equal(literal("F"))) {
      route = concat({literal("/X71MF?kind_id="), url_quote(symbol, "")});
    } else if (type.equal(literal("O"))) {
      route = concat({literal("/X71M?kind_id="), url_quote(symbol, "")});
    } else {
      return refusal(kRecord, literal(kBadType));
    }
    py::object http_response = self.attr("weblink").attr("post")(route, "");
    if (!truthy(http_response.attr("ok"))) {
      return failed_request(self, kRecord, kFailure, http_response);
    }
    py::list records = records_of(http_response, "Hmseries");
    log(self, concat({literal("get_domestic_contracts -HmseriesResponse "), text(py::int_(records.size()))}));
    return response(kRecord, true, literal(""), records);
  });
}

py::object get_foreign_contracts(py::handle self, py::handle exchange, py::handle symbol,
                                 py::handle type) {
  constexpr const char* kRecord = "OvseriesResponse";
  constexpr const char* kFailure = "get_foreign_contracts -Exception ";
  return web_query(self, kRecord, kFailure, [&]() -> py::object {
    if (!logged_in(self) || !foreign_allowed(self.attr("_usersettings"))) {
      return refusal(kRecord, literal(kNoForeignPermission));
    }
    log(self, concat({literal("get_foreign_contracts -exchange "), text(exchange), literal(" symbol "),
                      text(symbol), literal(" type "), text(type)}));
    py::object account = first_account(self.attr("_usersettings"));
    py::str route = concat({literal("/codeseries?brokerid="), query_value(account.attr("company")),
                            literal("&actno="), query_value(account.attr("actno")),
                            literal("&exchange="), query_value(exchange), literal("&symbol="),
                            query_value(symbol), literal("&type="), query_value(type)});
    py::object http_response = self.attr("weblink").attr("post")(route, "");
    if (!truthy(http_response.attr("ok"))) {
      return failed_request(self, kRecord, kFailure, http_response);
    }
    py::list records = records_of(http_response, "Ovseries");
    log(self, concat({literal("get_foreign_contracts -CodeseriesResponse "), text(py::int_(records.size()))}));
    return response(kRecord, true, literal(""), records);
  });
}

py::object get_domestic_product_info(py::handle self, py::handle product) {
  constexpr const char* kRecord = "HmcatalogInfoResponse";
  constexpr const char* kFailure = "get_domestic_product_info -Exception ";
  return web_query(self, kRecord, kFailure, [&]() -> py::object {
    if (!logged_in(self)) return refusal(kRecord, literal(kNotLoggedIn));
    if (!truthy(product) || !truthy(product.attr("strip")())) {
      return refusal(kRecord, literal(kNoProductCode));
    }
    py::object code = product.attr("strip")();
    log(self, concat({literal("get_domestic_product_info -product "), text(code)}));
    py::dict body;
    body["product"] = code;
    py::object http_response = self.attr("weblink").attr("post")("/Q01", body);
    if (!truthy(http_response.attr("ok"))) {
      return failed_request(self, kRecord, kFailure, http_response);
    }
    py::list records = records_of(http_response, "HmcatalogInfo");
    log(self, concat({literal("get_domestic_product_info -response "), text(py::int_(records.size()))}));
    return response(kRecord, true, literal(""), records);
  });
}

}  // namespace

void declare_queries(py::module_ m, py::object cls) {
  auto method = [&](const char* name, auto function, auto... args) {
    velmora::support::client::method(cls, name, function, args...);
  };
  method("get_domestic_products", &get_domestic_products);
  method("get_foreign_products", +[](py::handle self) {
    return foreign_registry(self, "Ovcatalogs", "Ovcatalogs");
  });
  method("get_exchanges", +[](py::handle self) {
    return foreign_registry(self, "EXCHANGES", "EXCHANGES");
  });
  method("get_domestic_contracts", &get_domestic_contracts, py::arg("symbol"), py::arg("type"));
  method("get_foreign_contracts", &get_foreign_contracts, py::arg("exchange"), py::arg("symbol"),
         py::arg("type"));
  method("get_accounts", &get_accounts);
  method("get_domestic_product_info", &get_domestic_product_info, py::arg("product"));
}

}  // namespace velmora::facade
