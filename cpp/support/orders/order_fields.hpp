// The fields of an order record as the report and fill rules read and write
// them: its quantities as counts, its state texts and flags.
//
// The rules run dozens of reads, sums and comparisons per report. While the
// record is exactly a plain record (its class reads and writes attributes in
// the instance dict, with no descriptor of its own over them) and every value
// the rules touch is exactly an int or a text, nothing the rules do can run
// code of a script's: the fields are then read from the dict once, the sums
// made in plain integers, and each changed field written once by write().
// Otherwise every read and write goes through the attribute as it is written,
// with the interpreter's arithmetic: a script's subclass, property, float or
// int subclass sees exactly the steps it always saw.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <initializer_list>

namespace velmora::support {
namespace py = pybind11;

// A quantity: a plain integer while it is exactly an int well inside 64 bits;
// otherwise the object, computed and compared by the interpreter. The object
// read is kept, so a value written back unchanged is the same object.
class Count {
 public:
  Count(long long value = 0) : plain_(true), value_(value) {}  // NOLINT: counts mix with literals
  static Count of(py::handle value);

  // Whether sums and comparisons with other plain counts stay native.
  bool plain() const { return plain_; }
  py::object object() const;

  friend Count operator+(const Count& a, const Count& b);
  friend Count operator-(const Count& a, const Count& b);
  friend bool operator>(const Count& a, const Count& b) { return compare(a, b, Py_GT); }
  friend bool operator>=(const Count& a, const Count& b) { return compare(a, b, Py_GE); }
  friend bool operator<(const Count& a, const Count& b) { return compare(a, b, Py_LT); }
  friend bool operator<=(const Count& a, const Count& b) { return compare(a, b, Py_LE); }
  friend bool operator==(const Count& a, const Count& b) { return compare(a, b, Py_EQ); }

 private:
  static bool compare(const Count& a, const Count& b, int op);

  bool plain_;
  long long value_;
  mutable py::object object_;  // the value read, or made when first asked for
};

// The lots an order shows filled once a fill of `fill_lots` is applied to
// a record that shows `shown`. The service's cumulative figure, when the fill
// carries one, is the truth: never less than what the record shows, since a
// working-order reload may already have brought this very fill in, and fills
// may arrive out of order. A fill without one (blank or zero) adds its lots.
Count lots_filled_after(const Count& shown, const Count& fill_lots, const Count& cumulative);

// The instance dict of `record` when its attributes are plainly that dict's
// items: its class reads and writes attributes generically and nothing in
// its class (or bases) of any name is a descriptor that could take over a
// read or a write. Null otherwise. Borrowed.
PyObject* plain_record_dict(py::handle record);

enum class OrderField { orderqty, matchqty, delqty, nomatchqty, orderstatus, statuscode, rawstatus, kFields };

class OrderFields {
 public:
  explicit OrderFields(py::handle record);
  // Writes what is still to be written, also when the rules fail on the way:
  // what they changed before the failure stays changed, as on the other road.
  ~OrderFields();
  OrderFields(const OrderFields&) = delete;
  OrderFields& operator=(const OrderFields&) = delete;

  py::handle record() const { return record_; }
  Count count(OrderField field) { return Count::of(value(field)); }
  py::object value(OrderField field);
  void set(OrderField field, py::object value);
  void set(OrderField field, const Count& value) { set(field, value.object()); }

  // Values from elsewhere (a report's fields, the class's constants) that the
  // rules compute or compare with the record's: one that could run code of
  // its own (anything but exactly an int or a text) could see the record, so
  // the fields changed so far are written first and later changes at once.
  Count outside_count(py::handle value);
  py::handle outside(py::handle value);

  // Writes the changed fields, in the order they were first changed.
  void write();

 private:
  static constexpr std::size_t kFields = static_cast<std::size_t>(OrderField::kFields);
  void write_through();

  py::handle record_;
  PyObject* dict_;  // non-null while reads and writes are kept here
  std::array<py::object, kFields> values_;
  std::array<OrderField, kFields> changed_{};
  std::size_t changes_ = 0;
};

}  // namespace velmora::support
