// The domestic account client: its operations beyond those it shares with
// the foreign one (support/clients/ledger.hpp).
#pragma once
#include <pybind11/pybind11.h>

#include "support/clients/ledger.hpp"

namespace velmora::hmledger {
namespace py = pybind11;
namespace ledger = velmora::support::ledger;

py::object get_margin(py::handle self, py::handle actno, py::handle currency);
py::object get_position(py::handle self, py::handle actno, py::handle groupid, py::handle trader);
py::object get_unliquidation(py::handle self, py::handle actno, py::handle currency, py::handle action,
                             py::handle sort);

// The requests answered by a plain Response: combination or split of two option
// legs, and netting of an account's simultaneous buy and sell positions.
py::object get_combine(py::handle self, py::handle type, py::handle actno, py::handle comno1, py::handle comym1,
                       py::handle strikeprice1, py::handle callput1, py::handle bs1, py::handle qty1,
                       py::handle comno2, py::handle comym2, py::handle strikeprice2, py::handle callput2,
                       py::handle bs2, py::handle qty2);
py::object get_net(py::handle self, py::handle actno);

}  // namespace velmora::hmledger
