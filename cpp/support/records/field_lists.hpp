// Records read by position from a field list: the fields that a client cut
// out of one message (bytes in the service's encoding), or the same fields as
// a Python list handed to a record's constructor. Both roads read a field
// through one FieldSource and convert it the same way, so a record built
// natively equals the one its Python constructor builds.
//
// Used by the quote records (support/records/quotes) and the order-service report
// records (support/records/report_records).
#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/records/records.hpp"

namespace velmora::support {
namespace py = pybind11;

// How the bytes of a field become text: futures market data and order
// requests are UTF-8, securities market data and order reports Big5.
enum class FieldText : unsigned char { utf8, big5 };

enum class Conversion : unsigned char {
  text,           // the field as sent
  stripped_text,  // the field without white space at either end (str.strip())
  common_float,   // Common.parse_float
  common_number,  // Common.parse_number
  float_literal,  // float(field), finite: a malformed number, nan or inf raises ValueError
  int_literal,    // int(field): a malformed number raises ValueError
  contract,       // quote records only: copied from the foreign contract
  series,         // quote records only: the trade's price or quantity series
};

// One declared field: its name, declared type (a builtin's name), where it is
// read and how it is converted.
struct ListedField {
  std::string name;
  const char* type;
  int position;
  Conversion conversion;
  PyObject* key;  // the interned name; lives as long as the process
};

// Takes over a new reference from the C API; null raises the pending error.
py::object owned(PyObject* object);

// An interned attribute name kept for the life of the process. Needs the GIL.
PyObject* interned_name(const std::string& name);

// The IndexError of reading a list past its end.
[[noreturn]] void list_index_out_of_range();

class FieldSource {
 public:
  virtual ~FieldSource() = default;
  virtual std::size_t size() const = 0;
  // The field at `position`, converted; IndexError past the end. Needs the GIL.
  virtual py::object read(std::size_t position, Conversion conversion) const = 0;
};

// Items of a Python list, as a record's constructor gets them.
class ListSource final : public FieldSource {
 public:
  explicit ListSource(PyObject* list) : list_(list) {}
  std::size_t size() const override;
  py::object read(std::size_t position, Conversion conversion) const override;

 private:
  PyObject* list_;
};

// Fields cut out of a frame by a client: bytes in the service's encoding.
class ViewSource final : public FieldSource {
 public:
  // Whether Common's parsers are the native ones is asked once per source:
  // reading a field natively runs no Python code that could replace them.
  ViewSource(std::span<const std::string_view> fields, FieldText text);
  std::size_t size() const override { return fields_.size(); }
  py::object read(std::size_t position, Conversion conversion) const override;

 private:
  py::object decoded(std::string_view field) const;

  std::span<const std::string_view> fields_;
  FieldText text_;
  bool native_parsers_;
};

// Stores one field on a record, skipping attribute dispatch when the class
// keeps the generic attribute store.
void store_field(PyObject* record, PyObject* key, PyObject* value);

// Raises TypeError unless the class of `type` declares exactly `fields`, in
// order: a native maker fills only the class it was made for.
void require_fields(const RecordType& type, const std::vector<ListedField>& fields, const char* name);

}  // namespace velmora::support
