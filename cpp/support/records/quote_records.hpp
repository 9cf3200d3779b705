// Declarations of the quote record classes for the records modules
// velmora.quote.hmrecs, ovrecs and eqrecs, all through RecordBuilder.
#pragma once
#include <pybind11/pybind11.h>

#include "support/records/quotes.hpp"

namespace velmora::support {
namespace py = pybind11;

// The data class of `kind` in `module`, with its Python constructor:
// `Kind(data)`, or `Kind(contract, data)` for foreign tick records; `data`
// must be exactly a list. The constructor fills the record as QuoteMaker does.
py::object declare_quote_record(py::module_ module, QuoteKind kind);

// A query result: the data class `name` with the required fields ok, error
// and data (declared as `data_type`).
py::object declare_quote_response(py::module_ module, const char* name, const char* doc,
                                  py::handle data_type);

// One tick record kind and the response wrapper of its query results.
struct QuoteKindEntry {
  QuoteKind record;
  const char* response;
  const char* doc;
};

// Declares every record of `kinds` first, then their response wrappers, in
// table order.
void declare_quote_kinds(py::module_ module, std::initializer_list<QuoteKindEntry> kinds);

// BarData (made with no arguments: four empty texts, four prices 0.0, volume
// 0) and BarDataResponse, the same in the domestic and the foreign module.
void declare_bar_records(py::module_ module);

// Private `_native_record(name, fields, contract=None, count=1)`: builds the
// record `name` of this module `count` times through QuoteMaker from a list of
// field bytes (and, for foreign kinds, the contract part's field bytes) and
// returns the last one. Lets tests hold the native road to the Python one.
void add_native_record_hook(py::module_ module);

}  // namespace velmora::support
