// Domestic order client (velmora.trade.hmdeal): what the files of the module
// share. One Hmdeal per facade: it links to the order service, places and
// changes orders, hands reports and fills to the script and queries the
// day's history over the web API.
#pragma once
#include <pybind11/pybind11.h>

#include "support/client.hpp"
#include "support/errors.hpp"
#include "support/gil.hpp"
#include "support/names.hpp"

namespace hmdeal {
namespace py = pybind11;
namespace vs = velmora::support;
namespace client = velmora::support::client;

// Attribute names on the order and report paths: obj.attr(N("x")).
inline py::handle N(const char* literal) { return vs::name(literal); }

// A global of this module (the names it imports), looked up at each use.
py::object global(const char* name);
// A UTF-8 text.
inline py::str text(const char* utf8) { return py::str(utf8); }
// str() of any value.
inline py::str text_of(py::handle value) { return py::str(value); }
// Joins texts.
py::str concat(std::initializer_list<py::handle> parts);
// The text of an entry of the message table Error.
inline py::str message(const char* name) { return py::str(global("Error").attr(name)); }
// Whether `value == False` (the Parts test the flags so).
bool equals_false(py::handle value);

// setup.cpp
void init(py::handle self);
void start(py::handle self);
void connect(py::handle self);
py::object get_current_server(py::handle self);
py::object get_server_list(py::handle self);
py::object set_sever_by_name(py::handle self, py::handle servername);
void close(py::handle self);

// events.cpp
void on_connected(py::handle self, py::handle event);
void on_disconnected(py::handle self, py::handle event);
void on_alive(py::handle self, py::handle event);
void on_link_error(py::handle self, py::handle error);

// dispatch.cpp
void on_message(py::handle self, py::handle message);

// entry.cpp
py::object order(py::handle self, py::handle obj);
py::object replace_order(py::handle self, py::handle obj);
extern const char* const kOrderDoc;
extern const char* const kReplaceDoc;

// history.cpp
py::object query_reply(py::handle self, py::handle actno, py::handle num_of_query,
                       py::handle network_id_start, py::handle network_id_end,
                       py::handle begin_order_time, py::handle end_order_time,
                       py::handle workingorder);
py::object query_match(py::handle self, py::handle actno, py::handle num_of_query,
                       py::handle network_id_start, py::handle network_id_end,
                       py::handle begin_match_time, py::handle end_match_time);
// query_reply as the reload asks it: the order limiter is not consulted,
// since the reload is the client's own work and not the script's requests.
py::object query_working_orders(py::handle self, py::handle actno);

// reload.cpp
py::object reload_working_orders(py::handle self);
void normalize_orderreply(py::handle self, py::handle orderreply);

}  // namespace hmdeal
