// What the order logics' report rules read of an order report or fill: the
// values of its fields, each read once.
//
// A view is filled one of two ways, and the rules cannot tell which:
// - from a report record, as a script or the general road hands it to
//   parse_reply / parse_match: a field is read from the record when first
//   asked for;
// - straight from the fields of a report frame, while the report class, the
//   logic class and its method are exactly ours: every field is read and
//   converted at once, in field order, by the same conversions (and with the
//   same errors) as the record's constructor, without making the record no
//   script would see.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>

#include "support/records/report_records.hpp"

namespace velmora::support {
namespace py = pybind11;

namespace order_client {
class ServiceFrame;
}

class ReportView {
 public:
  // The fields of `record`, read when first asked for.
  ReportView(ReportKind kind, py::handle record);
  // The fields of a report frame (exactly a list), all read and converted
  // now; raises what the record's constructor would raise for them.
  static ReportView of_fields(ReportKind kind, py::handle fields);
  // The same from the frame's body parts, without the list of all its
  // fields: each field as of_fields would read it from frame.fields(). The
  // body must be readable (frame.big5_readable()). A field taken as sent
  // cannot fail, so its text is made when first asked for; the view must
  // not outlive `frame`.
  static ReportView of_frame(ReportKind kind, const order_client::ServiceFrame& frame);

  // report.<field> (`field` a string literal, one the report's layout
  // lists).
  const py::object& get(const char* field) const;

  // The same by the field's place in the layout (position(field)), for a
  // caller that found the place once.
  const ReportLayout& layout() const { return *layout_; }
  static std::size_t position(const ReportLayout& layout, const char* field);
  const py::object& at(std::size_t position) const;

 private:
  explicit ReportView(const ReportLayout& layout) : layout_(&layout) {}
  // Every field read and converted from `fields` (exactly a list).
  void read_fields(py::handle fields);
  static constexpr std::size_t kMostFields = 64;

  // A body part whose text is still to be made (of_frame).
  struct Part {
    const char* data;
    std::size_t size;
  };

  const ReportLayout* layout_;
  py::handle record_;  // null for a view of frame fields
  const order_client::ServiceFrame* frame_ = nullptr;
  std::uint64_t pending_ = 0;  // bit i: parts_[i] still to be made
  mutable std::array<py::object, kMostFields> values_;
  Part parts_[kMostFields];  // set where pending_ says so
};

// A logic's native report reader, for a report of the kind its method reads.
using ReportReader = py::object (*)(py::handle logic, const ReportView& report, py::handle seq);

// Notes that `cls.<method>`, as the class's dict holds it now, reads reports
// of `kind` through `reader`. Needs the GIL.
void register_report_reader(py::handle cls, const char* method, ReportKind kind, ReportReader reader);

// Gives `cls` the method `method` (arguments obj, seq) that reads a report
// record of `kind` through `reader`, and registers it as above.
void define_report_method(py::handle cls, const char* method, ReportKind kind, ReportReader reader);

// The reader behind logic.<method> while that lookup is sure to give the
// registered method: `logic` is exactly an instance of the class, whose dict
// still holds the method, and neither the instance nor a metaclass has its
// own. Null otherwise (the caller calls the method).
ReportReader registered_reader(py::handle logic, const char* method, ReportKind kind);

}  // namespace velmora::support
