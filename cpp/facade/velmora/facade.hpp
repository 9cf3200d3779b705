// The facade module: what its source files share.
//
// `Velmora` is a plain Python class whose methods are native; its state lives
// in the instance's attributes, so a script sees (and may replace) each one.
// The neighbours it calls (logger, web client, signing, crypto, the clients,
// the catalogue records) are looked up in this module's globals at each call,
// the way a Python module would find its imported names.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/python/errors.hpp"
#include "support/python/guard.hpp"
#include "support/python/kit.hpp"

namespace velmora::facade {
namespace py = pybind11;

// ---- the module and its globals -------------------------------------------

void set_module(py::module_ module);
py::module_ module();
// The module global `name` (KeyError-free: a missing name raises NameError).
py::object global(const char* name);

// ---- the seven clients ----------------------------------------------------

struct ClientRow {
  const char* attribute;   // facade attribute, also the forwarder's stem
  const char* module;      // module that declares the class
  const char* class_name;  // module global holding the class, or None
};

// In creation order (also the order of login's three wiring passes).
extern const std::array<ClientRow, 7> kClients;
// The order in which logout closes them.
extern const std::array<int, 7> kCloseOrder;

// Imports, in the facade's load order, the connection and frame modules, the
// log, signing and crypto modules, then the client modules. A client module
// that is not part of the package leaves its class global None (an import
// error from inside an existing module is not hidden).
void import_neighbours(py::module_ m);
// Constructor step 2: one new client per row, None where the class is None.
void create_clients(py::handle self);
// Login step 14: wire every client, then start them; on a failing start
// every client is closed again before the error goes on.
void wire_and_start_clients(py::handle self, py::handle settings);
// Closes every client in logout order even when one raises; the first error
// is kept in `first_error` (when that is still empty, or when a later one is
// an interrupt and the kept one is not) and every one is logged.
void close_clients(py::handle self, const char* log_name,
                   std::optional<py::error_already_set>& first_error);

// ---- one login or logout at a time (session.cpp) ---------------------------

enum class SessionWork { login, logout };
class SessionGate;

// The facade's turn for a login or a logout, held while in scope. Taking it
// may wait (GIL released) for a login or logout under way on another thread;
// `entered()` is false when the caller must not go on: a login while another
// login is under way, a logout while another logout is.
class SessionTurn {
 public:
  SessionTurn(py::handle self, SessionWork work);
  ~SessionTurn();
  SessionTurn(const SessionTurn&) = delete;
  SessionTurn& operator=(const SessionTurn&) = delete;
  bool entered() const { return entered_; }

 private:
  std::shared_ptr<SessionGate> gate_;
  bool entered_ = false;
};

void declare_session(py::module_ m);
// Gives a new facade object its turn keeper.
void init_session(py::handle self);

// ---- texts ----------------------------------------------------------------

// str(value).
py::str text(py::handle value);
using velmora::support::truthy;
using velmora::support::concat;
py::str literal(const char* utf8);
// Percent-encoding of the UTF-8 form of `value` (a str, else TypeError):
// ASCII letters, digits, "_.-~" and the characters of `safe` stay as they are.
py::str url_quote(py::handle value, std::string_view safe);
// A value put into a route's query string: text form, then percent-encoded,
// so "&", "=", "#" or blanks in it cannot change the request.
py::str query_value(py::handle value);

// ---- the log and the script's error callback --------------------------------

// Writes `message` to the facade's log when one exists.
void log(py::handle self, py::handle message);
// Writes `message` to the log and passes it to `on_error` when that is set;
// an error raised by either leaves the caller.
void report(py::handle self, py::handle message);
using velmora::support::as_python_error;
using velmora::support::error_text;
using velmora::support::guarded_operation;
using velmora::support::is_ordinary;

// ---- declarations, one per source file --------------------------------------

void declare_records(py::module_ m);
void declare_settings(py::module_ m);
void declare_version(py::module_ m);
void declare_facade(py::module_ m, py::object cls);
void declare_login(py::module_ m, py::object cls);
void declare_catalogues(py::module_ m, py::object cls);
void declare_queries(py::module_ m, py::object cls);

// Whether `version` (the package's) is older than `announced`, comparing the
// dot-separated parts as numbers ("2.0" is newer than "1.9.9"). Raises
// ValueError or TypeError for a text that is not digits and dots.
bool version_is_older(py::handle version, py::handle announced);

// The first account of the settings (the first of the login reply); with no
// account at all, an error whose text is empty.
py::object first_account(py::handle settings);

// A response record of this module built by keyword.
py::object response(const char* record, bool ok, py::handle error, py::handle data);

}  // namespace velmora::facade
