// What the two futures market-data clients share in asking the bar-history
// service for historical bars: the query-string value form, the count check,
// the epoch seconds of an instant and one BarData from one bar of the reply.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace velmora::support::bars {
namespace py = pybind11;

// The text form of `value`, percent-encoded as a query-string value: letters,
// digits and "-._~" pass, every other byte of its UTF-8 form becomes %XX, so
// no value can add or change a key of the query.
std::string query_value(py::handle value);

// Whether `text` is made of decimal digits only (the empty text is not).
bool only_decimal_digits(const std::string& text);

// The instant as whole seconds since the epoch, cut toward zero: the
// datetime converted with astimezone() (a naive one counts as local time).
py::object epoch_seconds(py::handle instant);

// A new `bar_class()` filled from one bar object of the reply: productId,
// productkind, date and time as given, open/high/low/close through float(),
// volume through int(). A missing key or a value that does not convert raises.
py::object bar_record(py::handle bar_class, py::handle element);

}  // namespace velmora::support::bars
