// order_send of both order logics: take the request's sequence number, book
// the order's pending state and build the order frame.
//
// Everything that can fail (the body, which refuses control characters, the
// lookup of the order to modify, the frame) runs before anything is booked,
// so a request that fails here leaves no trace but its used-up sequence
// number (none when the body is refused). The booking still precedes the
// return, so the record is in place before the frame can leave the client
// and before any report for it can arrive; order_unsend (take_back_booking)
// undoes it when the frame could not be written.
#pragma once
#include <pybind11/pybind11.h>

#include "support/orders/request.hpp"
#include "support/orders/vocabulary.hpp"

namespace velmora::support {
namespace py = pybind11;

struct OrderSendRules {
  const RequestLayout* request;  // the request's fields, for its body
  const char* function;          // ServiceSpec's function code ("HMDEAL_ORDER")
  const char* reduce_code;       // status code of a pending reduction ("START")
  // The pending record of a new order: a new order record filled from the
  // request; filed in _SeqData under `seq`.
  py::object (*new_order)(const OrderVocabulary& words, const RequestValues& request, py::handle seq);
};

// What order_send returns: the request's number, the frame to send and the
// plain frame (for the log).
struct SentOrder {
  py::object seq;
  py::object frame, plain;
};

// By exec type: a new order books a new record; a cancel ("4"), a price
// change ("m", or "M") and a reduction ("5") mark the working order
// _ordernoData[orderno] (KeyError when absent) and file it in _NewSeqData
// under `seq`; any other type books nothing. The number is drawn through
// self.getseq() and the body made through self.convert_to_bytes(request),
// natively while both are the logic class's own (draws_natively,
// converts_natively). The request by its values, for the order client's
// step while no script would see the record (native_order_send).
SentOrder send_order(const OrderVocabulary& words, const OrderSendRules& rules, py::handle self,
                     const RequestValues& request);

// order_send(request) of a request record: (seq, frame to send, plain frame).
py::tuple send_order(const OrderVocabulary& words, const OrderSendRules& rules, py::handle self,
                     py::handle request);

}  // namespace velmora::support
