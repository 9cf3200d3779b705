// The log line of an order report frame, "wirelink_on_message -function
// b'300' reply [<the body's fields>]", without the list of texts: the body's
// bytes are copied once and the fields' reprs made from them on the
// logger's writer, as repr() of the field list would read.
#pragma once
#include <pybind11/pybind11.h>

namespace velmora::support::order_client {
namespace py = pybind11;

class ServiceFrame;

// `fields` is the frame's body split into texts (ServiceFrame::fields),
// logged through its repr where the body is not plain Big5 the table reads.
void log_report_line(py::handle self, const ServiceFrame& frame, py::handle fields);

}  // namespace velmora::support::order_client
