// _ini_products(): loads the domestic products, the foreign products and the
// foreign exchanges into their process-wide registries, once per login.
//
// Each registry is built whole in a new dict and put in place only when the
// reply was read without error, so a bad reply keeps the previous catalogue
// (a reader never sees a half-filled one). The three blocks are independent:
// a failure in one is logged and reported, and the next one runs.
#include "facade/velmora/facade.hpp"
#include "support/clients/client.hpp"

namespace velmora::facade {

namespace {

// The parsed reply of `route`, or None when the web API answered with an
// error (that case is not reported: the registry simply stays).
py::object fetch(py::handle self, py::handle route) {
  py::object response = self.attr("weblink").attr("post")(route, "");
  if (!truthy(response.attr("ok"))) return py::none();
  return global("json").attr("loads")(response.attr("data").attr("text"));
}

// One record per element, keyed by `key_of(record)`; a later element with
// the same key replaces the record and keeps the first position.
template <typename KeyOf>
py::dict build(py::handle elements, py::handle record_class, KeyOf key_of) {
  py::dict registry;
  for (py::handle element : py::iter(elements)) {
    py::object record = record_class(element);
    registry[key_of(record)] = record;
  }
  return registry;
}

// The registry `holder` (the global of that name, whose attribute of the
// same name holds it) replaced by the `record`s of `route`'s reply, keyed by
// `key_of`; left as it is when the web API answered with an error.
template <typename KeyOf>
void load_registry(py::handle self, py::handle route, const char* record, const char* holder, KeyOf key_of) {
  py::object reply = fetch(self, route);
  if (reply.is_none()) return;
  py::dict registry = build(reply, global(record), key_of);
  global(holder).attr(holder) = registry;
}

void load_domestic_products(py::handle self) {
  load_registry(self, py::str("/X72"), "Hmcatalog", "Hmcatalogs",
                [](py::handle record) { return record.attr("kind_id"); });
}

void load_foreign_products(py::handle self) {
  py::object account = first_account(self.attr("_usersettings"));
  py::str route = concat({literal("/codebook?brokerid="), query_value(account.attr("company")),
                          literal("&actno="), query_value(account.attr("actno"))});
  load_registry(self, route, "Ovcatalog", "Ovcatalogs", [](py::handle record) {
    // Both must be texts: the join refuses anything else.
    py::object exchange = record.attr("exchange");
    return exchange + py::str("|") + py::object(record.attr("symbol"));
  });
}

void load_exchanges(py::handle self) {
  load_registry(self, py::str("/exchange"), "EXCHANGE", "EXCHANGES",
                [](py::handle record) { return record.attr("exchange"); });
}

// A block's failure is written to the log and passed to on_error; an error of
// the log or of on_error itself leaves _ini_products.
void guarded(py::handle self, const char* prefix, void (*block)(py::handle)) {
  guarded_operation([&] { block(self); },
                    [&](py::error_already_set& error) { report(self, concat({literal(prefix), error_text(error)})); });
}

void ini_products(py::handle self) {
  guarded(self, "_ini_products x72 -Exception ", &load_domestic_products);
  guarded(self, "_ini_products codebook -Exception ", &load_foreign_products);
  guarded(self, "_ini_products exchange -Exception ", &load_exchanges);
}

}  // namespace

py::object first_account(py::handle settings) {
  py::iterator entries = py::iter(settings.attr("accounts").attr("values")());
  if (entries == py::iterator::sentinel()) {
    PyErr_SetNone(PyExc_StopIteration);  // an error whose text is empty
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(*entries);
}

void declare_catalogues(py::module_ m, py::object cls) {
  velmora::support::client::method(cls, "_ini_products", &ini_products);
}

}  // namespace velmora::facade
