// The login reply as objects: `account` (one trading account) and
// `UserSettings` (the whole reply), both plain classes whose constructors
// take the parsed JSON object and store each value as the parser gave it.
#include "facade/velmora/facade.hpp"
#include "support/python/checks.hpp"
#include "support/records/records.hpp"

namespace vs = velmora::support;

namespace velmora::facade {

namespace {

// Attribute, then the reply key it is read from.
struct Row {
  const char* attribute;
  const char* key;
};

constexpr Row kIdentityAndLimits[] = {
    {"userid", "userid"},
    {"checkmode", "checkmode"},
    {"signid", "signid"},
    {"auth_hmledger", "auth_hmledger"},
    {"auth_ovledger", "auth_ovledger"},
    {"auth_hmtape", "auth_hmtape"},
    {"auth_ovtape", "auth_ovtape"},
    {"auth_eqtape", "auth_eqtape"},
    {"auth_hmdeal", "auth_hmdeal"},
    {"auth_ovdeal", "auth_ovdeal"},
    {"hmdeal_limit_counts", "hmdeal_limit_counts"},
    {"ovdeal_limit_counts", "ovdeal_limit_counts"},
    {"hmledger_limit_counts", "hmledger_limit_counts"},
    {"ovledger_limit_counts", "ovledger_limit_counts"},
    {"hmtpae_max_reg_counts", "hmtpae_max_reg_counts"},
    {"ovtpae_max_reg_counts", "ovtpae_max_reg_counts"},
};

// The broker spells two keys "tpae"; the attributes are spelled "tape".
constexpr Row kServerLists[] = {
    {"hmledger_server_list", "hmledger_server_list"},
    {"ovledger_server_list", "ovledger_server_list"},
    {"hmdeal_server_list", "hmdeal_server_list"},
    {"ovdeal_server_list", "ovdeal_server_list"},
    {"hmtape_server_list", "hmtpae_server_list"},
    {"ovtape_server_list", "ovtpae_server_list"},
};

constexpr Row kAddresses[] = {
    {"hmledger_default_serverip", "hmledger_default_serverip"},
    {"hmledger_default_serverport", "hmledger_default_serverport"},
    {"ovledger_default_serverip", "ovledger_default_serverip"},
    {"ovledger_default_serverport", "ovledger_default_serverport"},
    {"hmtape_default_serverip", "hmtape_default_serverip"},
    {"hmtape_default_serverport", "hmtape_default_serverport"},
    {"ovtape_default_serverip", "ovtape_default_serverip"},
    {"ovtape_default_serverport", "ovtape_default_serverport"},
    {"eqtape_default_serverip", "eqtape_default_serverip"},
    {"eqtape_default_serverport", "eqtape_default_serverport"},
    {"hmdeal_default_serverip", "hmdeal_default_serverip"},
    {"hmdeal_default_serverport", "hmdeal_default_serverport"},
    {"ovdeal_default_serverip", "ovdeal_default_serverip"},
    {"ovdeal_default_serverport", "ovdeal_default_serverport"},
    {"intervalSeconds", "api_intervalseconds"},
    {"api_currenvesion", "api_currenversion"},
    {"test_mode", "test_mode"},
    {"technical_analysis_ip", "technical_analysis_ip"},
    {"technical_analysis_token", "technical_analysis_token"},
};

// data[key]; KeyError carrying the key when it is absent.
py::object read(py::handle data, const char* key) {
  py::str name(key);
  PyObject* value = PyDict_GetItemWithError(data.ptr(), name.ptr());
  if (!value) {
    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name.ptr());
    throw py::error_already_set();
  }
  return py::reinterpret_borrow<py::object>(value);
}

// Builds one entry per element, keyed by the entry's `key_field`; a repeated
// key replaces the entry and keeps the first position.
void fill_map(py::dict map, py::handle elements, py::handle entry_class, const char* key_field) {
  for (py::handle element : py::iter(elements)) {
    py::object entry = entry_class(element);
    map[entry.attr(key_field)] = entry;
  }
}

void settings_init(py::handle self, py::handle data) {
  vs::require_exact(data, &PyDict_Type, "data");
  for (const char* attribute : {"url", "ca_path", "ca_password"}) {
    py::setattr(self, attribute, py::str(""));
  }
  for (const Row& row : kIdentityAndLimits) py::setattr(self, row.attribute, read(data, row.key));

  py::dict accounts;
  py::setattr(self, "accounts", accounts);
  fill_map(accounts, read(data, "accounts"), global("account"), "actno");

  py::object server = global("Server");
  for (const Row& row : kServerLists) {
    py::dict servers;
    py::setattr(self, row.attribute, servers);
    fill_map(servers, read(data, row.key), server, "name");
  }
  // The login reply names no securities servers; the list starts empty.
  py::setattr(self, "eqtape_server_list", py::dict());

  for (const Row& row : kAddresses) py::setattr(self, row.attribute, read(data, row.key));
}

}  // namespace

void declare_settings(py::module_ m) {
  vs::RecordBuilder(m, "account")
      .plain()
      .doc("One trading account of the login reply.")
      .field("company", vs::builtin("str"))
      .field("actno", vs::builtin("str"))
      .field("signid", vs::builtin("str"))
      .field("alloworder", vs::builtin("bool"))
      .field("groupno", vs::builtin("str"))
      .row_init()
      .finish();

  py::object cls = vs::declare_namespace(
      m, "UserSettings", {},
      "The login reply: identity, signing mode, permissions, limits, accounts and servers.");
  cls.attr("__init__") =
      py::cpp_function(&settings_init, py::name("init"), py::is_method(cls), py::arg("data"));
}

}  // namespace velmora::facade
