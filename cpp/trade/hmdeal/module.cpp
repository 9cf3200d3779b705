// velmora.trade.hmdeal: the names the client imports, the class Hmdeal and
// the bindings of its methods.
#include "hmdeal.hpp"
#include "support/modules.hpp"

namespace hmdeal {

namespace {
py::handle this_module;
}  // namespace

py::object global(const char* name) { return this_module.attr(N(name)); }

py::str concat(std::initializer_list<py::handle> parts) {
  py::list pieces;
  for (py::handle part : parts) pieces.append(part);
  return py::str("").attr(N("join"))(pieces);
}

bool equals_false(py::handle value) {
  const int equal = PyObject_RichCompareBool(value.ptr(), Py_False, Py_EQ);
  if (equal < 0) throw py::error_already_set();
  return equal == 1;
}

}  // namespace hmdeal

PYBIND11_MODULE(hmdeal, m) {
  using namespace hmdeal;
  vs::install_error_translation(m);
  m.doc() = "Domestic futures and options order client.";
  this_module = m;
  vs::star_import(m, "velmora.core.wirelink");
  vs::import_names(m, "velmora.core.weblink", {"Weblink"});
  vs::import_names(m, "velmora.core.logger", {"BackgroundLogger"});
  vs::star_import(m, "velmora.core.common");
  vs::import_names(m, "velmora.core.limiter", {"Limiter"});
  vs::import_names(m, "velmora.core.error", {"Error"});
  vs::import_names(m, "velmora.core.sign", {"Sign"});
  vs::star_import(m, "velmora.trade.hmrecs");
  vs::import_names(m, "velmora.trade.hmrules", {"Hmrules"});
  vs::import_module(m, "json");

  py::object cls = client::declare(m, "Hmdeal", {"on_reply", "on_match", "on_error", "on_connected", "on_disonnected"},
                                   "Domestic futures and options order client.");
  client::method(cls, "__init__", &init);
  client::method(cls, "start", &start);
  client::method(cls, "_connect", &connect);
  client::method(cls, "get_current_server", &get_current_server);
  client::method(cls, "get_server_list", &get_server_list);
  client::method(cls, "set_sever_by_name", &set_sever_by_name, py::arg("servername"));
  client::method(cls, "_wirelink_on_message", &on_message, py::arg("message"));
  client::method(cls, "_wirelink_on_connected", &on_connected, py::arg("error"));
  client::method(cls, "_wirelink_on_disconnected", &on_disconnected, py::arg("error"));
  client::method(cls, "_wirelink_on_alive", &on_alive, py::arg("error"));
  client::method(cls, "_wirelink_on_error", &on_link_error, py::arg("error"));
  client::method(cls, "_callback", [](py::handle self, py::handle callback, py::args args) {
    std::vector<PyObject*> items;
    for (py::handle arg : args) items.push_back(arg.ptr());
    client::callback(self, callback, items.data(), items.size());
  });
  client::method(cls, "reload_working_orders", &reload_working_orders);
  client::method(cls, "_normalize_orderreply", &normalize_orderreply, py::arg("orderreply"));
  client::method(cls, "order", &order, py::arg("obj"), kOrderDoc);
  client::method(cls, "replace_order", &replace_order, py::arg("obj"), kReplaceDoc);
  client::method(cls, "query_reply", &query_reply, py::arg("actno"), py::arg("num_of_query"),
                 py::arg("network_id_start"), py::arg("network_id_end"), py::arg("begin_order_time"),
                 py::arg("end_order_time"), py::arg("workingorder") = "");
  client::method(cls, "query_match", &query_match, py::arg("actno"), py::arg("num_of_query"),
                 py::arg("network_id_start"), py::arg("network_id_end"), py::arg("begin_match_time"),
                 py::arg("end_match_time"));
  client::method(cls, "close", &hmdeal::close);
}
