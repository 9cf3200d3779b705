// The foreign account client's queries (the rest it shares with the
// domestic one, support/clients/ledger.hpp).
#pragma once
#include <pybind11/pybind11.h>

#include "support/clients/ledger.hpp"

namespace velmora::ovledger {
namespace py = pybind11;
namespace ledger = velmora::support::ledger;

py::object get_margin(py::handle self, py::handle actno);
py::object get_position(py::handle self, py::handle actno, py::handle groupid, py::handle trader);
py::object get_unliquidation(py::handle self, py::handle actno);

}  // namespace velmora::ovledger
