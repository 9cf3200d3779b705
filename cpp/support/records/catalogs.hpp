// Records of the web API's catalogue lists. Each record kind has a data-class
// module and a plain-class twin module with the same fields and constructor;
// the declarations live here once and both modules call them.
#pragma once
#include <pybind11/pybind11.h>

namespace velmora::support {
namespace py = pybind11;

enum class RecordStyle { dataclass, plain };

// Opens a module of these records: its doc, the error map, and for the
// data-class style `dataclass` imported into its globals.
void open_catalog_module(py::module_ module, const char* doc, RecordStyle style);

// One row of the domestic product list ("/X72"): kind_id ... strike_price_decimal_locator.
py::object declare_domestic_product(py::handle scope, const char* name, RecordStyle style);
// One row of the domestic contract lists ("/X71MF", "/X71M"): prod_id ... divdate.
py::object declare_domestic_contract(py::handle scope, const char* name, RecordStyle style);
// One row of the foreign product list ("/codebook"): exchange ... currency.
py::object declare_foreign_product(py::handle scope, const char* name, RecordStyle style);
// One row of the foreign contract list ("/codeseries"): exchange ... deliverydate.
py::object declare_foreign_contract(py::handle scope, const char* name, RecordStyle style);

// A registry class: its one class attribute, named like the class, is a dict
// created empty here and shared by every importer of the module.
py::object declare_registry(py::handle scope, const char* name, RecordStyle style);

}  // namespace velmora::support
