// The log line of an order report frame, "wirelink_on_message -function
// b'300' reply [<the body's fields>]", without the list of texts: the body's
// bytes are copied once and the fields' reprs made from them on the
// logger's writer, as repr() of the field list would read.
#pragma once
#include <pybind11/pybind11.h>

namespace velmora::support::order_client {
namespace py = pybind11;

class ServiceFrame;

// Logged through the repr of the frame's fields (ServiceFrame::fields) where
// the body is not plain Big5 the table reads, or the logger is not ours.
void log_report_line(py::handle self, const ServiceFrame& frame);

}  // namespace velmora::support::order_client
