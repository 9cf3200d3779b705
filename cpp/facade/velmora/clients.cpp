// The seven clients the facade owns: one table drives their import, creation,
// wiring, start and close. A client module that does not exist is left out:
// its class global is None, its facade attribute None, and every pass skips
// it, so the facade works with whichever clients the package holds.
#include <optional>
#include <string>
#include <vector>

#include "facade/velmora/facade.hpp"

namespace velmora::facade {

const std::array<ClientRow, 7> kClients = {{
    {"hmdeal", "velmora.trade.hmdeal", "Hmdeal"},
    {"ovdeal", "velmora.trade.ovdeal", "Ovdeal"},
    {"hmtape", "velmora.quote.hmtape", "Hmtape"},
    {"ovtape", "velmora.quote.ovtape", "Ovtape"},
    {"eqtape", "velmora.quote.eqtape", "Eqtape"},
    {"hmledger", "velmora.account.hmledger", "Hmledger"},
    {"ovledger", "velmora.account.ovledger", "Ovledger"},
}};

// hmdeal, ovdeal, hmledger, ovledger, hmtape, ovtape, eqtape.
const std::array<int, 7> kCloseOrder = {0, 1, 5, 6, 2, 3, 4};

namespace {

// Account clients first, then market data, then orders.
constexpr std::array<int, 7> kImportOrder = {5, 6, 2, 3, 4, 0, 1};

// The module, or None when the module itself does not exist. An import
// error from inside an existing module (a missing dependency of it, a
// failing init) is not hidden.
py::object import_if_present(const char* name) {
  try {
    return py::module_::import(name);
  } catch (py::error_already_set& error) {
    if (error.matches(PyExc_ModuleNotFoundError)) {
      py::object missing = error.value().attr("name");
      if (PyUnicode_Check(missing.ptr()) && missing.cast<std::string>() == name) {
        return py::none();
      }
    }
    throw;
  }
}

std::vector<std::pair<const ClientRow*, py::object>> present_clients(py::handle self) {
  std::vector<std::pair<const ClientRow*, py::object>> clients;
  for (const ClientRow& row : kClients) {
    py::object client = self.attr(row.attribute);
    if (!client.is_none()) clients.emplace_back(&row, std::move(client));
  }
  return clients;
}

}  // namespace

void import_neighbours(py::module_ m) {
  m.attr("wirelink") = py::module_::import("velmora.core.wirelink");
  m.attr("wireplan") = py::module_::import("velmora.core.wireplan");
  m.attr("Server") = m.attr("wireplan").attr("Server");
  m.attr("BackgroundLogger") = py::module_::import("velmora.core.logger").attr("BackgroundLogger");
  m.attr("sign") = py::module_::import("velmora.core.sign");
  m.attr("Sign") = m.attr("sign").attr("Sign");
  m.attr("crypto") = py::module_::import("velmora.core.crypto");
  m.attr("aes256_encrypt") = m.attr("crypto").attr("aes256_encrypt");
  for (int index : kImportOrder) {
    const ClientRow& row = kClients[index];
    py::object client_module = import_if_present(row.module);
    py::object cls = py::none();
    if (!client_module.is_none()) cls = client_module.attr(row.class_name);
    m.attr(row.class_name) = cls;
  }
}

void create_clients(py::handle self) {
  for (const ClientRow& row : kClients) {
    py::object cls = global(row.class_name);
    py::object client = py::none();
    if (!cls.is_none()) client = cls();
    self.attr(row.attribute) = client;
  }
}

void wire_and_start_clients(py::handle self, py::handle settings) {
  auto clients = present_clients(self);
  for (auto& [row, client] : clients) {
    client.attr("on_error") = self.attr((std::string(row->attribute) + "_on_error").c_str());
  }
  for (auto& [row, client] : clients) client.attr("_usersettings") = settings;
  for (auto& [row, client] : clients) {
    try {
      client.attr("start")();
    } catch (py::error_already_set&) {
      // Leave nothing half started: the clients that started (and the one
      // that failed part way) are closed, so a retry starts from clean. An
      // interrupt met while closing goes on in place of the start failure.
      std::optional<py::error_already_set> closing_error;
      close_clients(self, "login", closing_error);
      if (closing_error && !is_ordinary(*closing_error)) throw py::error_already_set(*closing_error);
      throw;
    }
  }
}

void close_clients(py::handle self, const char* log_name,
                   std::optional<py::error_already_set>& first_error) {
  for (int index : kCloseOrder) {
    py::object client = self.attr(kClients[index].attribute);
    if (client.is_none()) continue;
    try {
      client.attr("close")();
    } catch (py::error_already_set& error) {
      log(self, concat({literal(log_name), literal(" -Exception "), literal(kClients[index].attribute),
                        literal(" "), error_text(error)}));
      // The first error is kept, unless a later one is an interrupt
      // (KeyboardInterrupt, SystemExit), which must not be lost.
      if (!first_error || (!is_ordinary(error) && is_ordinary(*first_error))) {
        first_error.emplace(error);
      }
    }
  }
}

}  // namespace velmora::facade
