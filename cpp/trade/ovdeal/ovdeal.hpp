// Foreign order client (velmora.trade.ovdeal): what the files of the module
// share. One Ovdeal per facade: it links to the order service, places and
// changes foreign orders, hands reports and fills to the script and queries
// the day's history over the web API. Its body is the order clients' shared
// one (support/orders/desk.hpp); this module holds the foreign side of it.
#pragma once
#include <pybind11/pybind11.h>

#include "support/orders/desk.hpp"

namespace ovdeal {
namespace py = pybind11;
namespace desk = velmora::support::order_desk;

extern const desk::Desk kDesk;

// entry.cpp
py::object order(py::handle self, py::handle obj);
py::object replace_order(py::handle self, py::handle obj);
extern const char* const kOrderDoc;
extern const char* const kReplaceDoc;

}  // namespace ovdeal
