// Report records of the order service: the domestic order report and fill
// report (Hmrules.Response300, Response301) and the foreign ones
// (Ovrules.Response310, Response311). Each field is read at its position of
// a report's field list; a few are numbers (Common.parse_float /
// parse_number), the domestic `oriseq` is stripped of white space, the rest
// are kept exactly as received.
//
// The layouts here are the single description of these records: the order
// logic modules declare the classes and their constructors from them, and the
// order clients build the same records natively with ReportMaker straight
// from the Big5 fields they cut out of a report body:
//   ReportMaker reports(ReportKind::Response300, rules_class.attr("Response300"));
//   py::object report = reports(split_big5(body, '\x01'));
#pragma once
#include <pybind11/pybind11.h>

#include <span>
#include <string_view>
#include <vector>

#include "support/records/field_lists.hpp"
#include "support/records/records.hpp"

namespace velmora::support {
namespace py = pybind11;

enum class ReportKind : unsigned char { Response300, Response301, Response310, Response311 };

struct ReportLayout {
  ReportKind kind;
  const char* name;  // class name, nested in the order logic class
  const char* doc;   // description text
  std::vector<ListedField> fields;  // in declaration order, which is the order of reading
  // The fields as keys in that order, for records of more than thirty fields.
  KeyedDict keys;
};

// Needs the GIL on first use (the names are interned then).
const ReportLayout& report_layout(ReportKind kind);

// Declares the record as a plain class nested in `scope` (the order logic
// class) with its description text and `__init__(self, data)`: `data` must be
// exactly a list; the fields are set in entry order, so a short list fails
// with IndexError at the first missing entry.
py::object declare_report_record(py::handle scope, ReportKind kind);

// The record `cls(fields)` makes, for the order clients' receive path: when
// `cls` is the class declare_report_record made for `kind`, still with its
// own constructor and the default allocation, the record is made and filled
// directly (what that constructor does, without the call through the
// interpreter); otherwise (a script's subclass or replacement, a replaced
// constructor) it is exactly the call. Needs the GIL.
py::object make_report(ReportKind kind, py::handle cls, py::handle fields);
// Whether `cls` is the class declare_report_record made for `kind`,
// unchanged (RecordType::unchanged: its own constructor, the default
// allocation and attribute store): what make_report makes directly.
bool is_declared_report_class(ReportKind kind, py::handle cls);

// Builds report records from the fields of one report body without running
// the Python constructor. Made once (at client start), used per report.
class ReportMaker {
 public:
  ReportMaker() = default;  // a placeholder until assigned a real maker
  // `cls` is the declared record class (e.g. Hmrules.Response300). Needs the GIL.
  ReportMaker(ReportKind kind, py::object cls);

  // A record from Big5 field bytes, position 0 first. Only the fields read
  // are decoded (strictly); entries past the last one read are ignored.
  // Raises IndexError as the constructor does for a list too short. Needs the GIL.
  py::object operator()(std::span<const std::string_view> fields) const;

 private:
  const ReportLayout* layout_ = nullptr;
  RecordType type_;
};

// The value of a number field of a report about to be applied (`field` a
// string literal, its name): a whole number (an int, not a bool) when
// `count`, at least 0; a finite real (int or float, not a bool) otherwise.
// ValueError naming the field when it is not: the report is refused whole
// instead of being applied with a made-up value.
void require_number(py::handle value, const char* field, bool count);

// Private `_native_report(name, fields, count=1)` of an order logic module:
// builds the record `name` of `scope` `count` times through ReportMaker from a
// list of Big5 field bytes and returns the last one. Lets tests hold the
// native road to the Python one.
void add_native_report_hook(py::module_ module, py::handle scope, std::vector<ReportKind> kinds);

}  // namespace velmora::support
