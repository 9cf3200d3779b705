// velmora.velmora: the facade a script creates. Loading it loads every client
// module, the catalogue records, the log, the web client, signing and crypto.
#include "facade/velmora/facade.hpp"
#include "support/python/modules.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace vs = velmora::support;

namespace velmora::facade {

namespace {

py::handle this_module;
vs::ModuleGlobals globals;

}  // namespace

void set_module(py::module_ m) {
  this_module = m;
  globals.bind(m);
}

py::module_ module() { return py::reinterpret_borrow<py::module_>(this_module); }

py::object global(const char* name) { return globals(name); }

}  // namespace velmora::facade

namespace py = pybind11;
namespace vf = velmora::facade;

PYBIND11_MODULE(velmora, m) {
  velmora::support::install_error_translation(m);
  vf::set_module(m);
  m.doc() = "The facade of the package: login, settings, clients and catalogues.";

  // What the facade uses, in load order. The web client and the message
  // table are taken directly, not through the client modules, so the facade
  // works with whichever clients the package holds.
  m.attr("json") = py::module_::import("json");
  m.attr("os") = py::module_::import("os");
  vf::import_neighbours(m);
  vs::import_names(m, "velmora.product.hmcatalog", {"Hmcatalog", "HmcatalogInfo", "Hmcatalogs"});
  vs::import_names(m, "velmora.product.hmseries", {"Hmseries"});
  vs::import_names(m, "velmora.product.ovcatalog", {"Ovcatalog", "Ovcatalogs"});
  vs::import_names(m, "velmora.product.exchange", {"EXCHANGE", "EXCHANGES"});
  vs::import_names(m, "velmora.product.ovseries", {"Ovseries"});
  vs::import_names(m, "velmora", {"__version__"});
  vs::import_names(m, "velmora.core.weblink", {"Weblink"});
  vs::import_names(m, "velmora.core.error", {"Error"});

  vf::declare_records(m);
  vf::declare_settings(m);
  vf::declare_version(m);
  vf::declare_session(m);

  py::object cls = vs::declare_namespace(
      m, "Velmora", {}, "The one object a script creates: login, clients, catalogues, logout.");
  vf::declare_facade(m, cls);
  vf::declare_login(m, cls);
  vf::declare_catalogues(m, cls);
  vf::declare_queries(m, cls);
}
