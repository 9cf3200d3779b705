// The records of the account service's replies: margin, positions and open
// positions of domestic and foreign accounts, each with the response record
// of its query.
//
// A row record is built from one reply row, a dict keyed "TAG0", "TAG1", ...:
// field i reads the key "TAG<i>", in declaration order. The service writes
// numbers as texts; a number field reads a blank text or None as zero, takes
// a number as it is, and refuses any other text (a wrong amount must never
// pass for zero), a whole-number field also a fraction. A row without one of
// the keys fails with KeyError.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>

namespace velmora::support {
namespace py = pybind11;

enum class AccountRecord { DMargin, DPosition, DUnliquidation, FMargin, FPosition, FUnliquidation };

// Declares the row record of `kind` and its response record (the record's
// name followed by "Response", fields ok, error, data) in `module`.
void declare_account_records(py::module_ module, AccountRecord kind, const char* doc);

// One row record of an account records module, with its doc.
struct AccountRecordDoc {
  AccountRecord kind;
  const char* doc;
};
// Fills the records module of one side's account queries (`side`:
// "domestic" or "foreign"): the error map, the module's doc, `dataclass`
// imported, then the records in the order given.
void declare_account_module(py::module_ module, const char* side, std::initializer_list<AccountRecordDoc> records);

}  // namespace velmora::support
