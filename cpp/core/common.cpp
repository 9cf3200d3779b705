// Shared helpers of every client: number parsing of received fields, the
// product kind of a domestic product id, the symbol check of foreign
// requests, the order service's frame transform, and the plain Response.
#include <string>
#include <string_view>

#include "support/python/checks.hpp"
#include "support/wire/numbers.hpp"
#include "support/records/records.hpp"
#include "support/wire/transform.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// Leading field of the X-form item request of the futures market-data
// service; agreed with the service.
constexpr const char* kXFormFunction = "XQ";

bool is_digit(Py_UCS4 c) { return c >= '0' && c <= '9'; }
bool is_letter(Py_UCS4 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "4" for a spread ("TXFA4/B4"), "2" for an option (product code, strike,
// month code and year digit: "TXO18000L4"), "1" for everything else.
// Read character by character, as a str method would: any text has a kind,
// whatever characters it holds.
py::str get_productkind(py::handle productid) {
  if (!PyUnicode_Check(productid.ptr())) {
    throw py::type_error("productid must be str, not " + vs::type_name(productid));
  }
  PyObject* id = productid.ptr();
  const Py_ssize_t length = PyUnicode_GET_LENGTH(id);
  if (PyUnicode_FindChar(id, '/', 0, length, 1) >= 0) return py::str("4");
  bool option = length >= 8 && is_letter(PyUnicode_READ_CHAR(id, length - 2));
  for (Py_ssize_t i = 3; option && i < length - 2; ++i) option = is_digit(PyUnicode_READ_CHAR(id, i));
  return py::str(option ? "2" : "1");
}

// Foreign requests need an exchange and a symbol; the service itself checks
// the user's permission for the contract.
bool check_symbol(py::handle exchange, py::handle symbol) {
  auto filled = [](py::handle value) {
    return PyUnicode_Check(value.ptr()) && PyUnicode_GET_LENGTH(value.ptr()) > 0;
  };
  return filled(exchange) && filled(symbol);
}

py::bytes transformed(py::handle header_length, py::handle frame, bool left) {
  if (!PyBytes_Check(frame.ptr())) {
    throw py::type_error("frame must be bytes, not " +
                         py::type::handle_of(frame).attr("__name__").cast<std::string>());
  }
  // A whole number, as a slice index must be (TypeError for 50.0 or "50");
  // one beyond the frame leaves it as it is.
  PyObject* index = PyNumber_Index(header_length.ptr());
  if (!index) throw py::error_already_set();
  const Py_ssize_t header = PyNumber_AsSsize_t(index, nullptr);
  Py_DECREF(index);
  if (header < 0) throw py::value_error("header_length must not be negative");
  std::string bytes = py::reinterpret_borrow<py::bytes>(frame);
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  if (left) {
    vs::rotate_body_left(data, bytes.size(), static_cast<std::size_t>(header));
  } else {
    vs::rotate_body_right(data, bytes.size(), static_cast<std::size_t>(header));
  }
  return py::bytes(bytes);
}

}  // namespace

PYBIND11_MODULE(common, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "Helpers shared by every client.";
  m.attr("os") = py::module_::import("os");
  m.attr("queue") = py::module_::import("queue");
  m.attr("function") = py::str(kXFormFunction);

  const py::object common = vs::declare_namespace(
      m, "Common",
      {
          {"parse_float", py::cpp_function(&vs::parse_float_object, py::name("parse_float"),
                                           py::arg("value"))},
          {"parse_number", py::cpp_function(&vs::parse_number_object, py::name("parse_number"),
                                            py::arg("value"))},
          {"get_productkind", py::cpp_function(&get_productkind, py::name("get_productkind"),
                                               py::arg("productid"))},
          {"check_symbol", py::cpp_function(&check_symbol, py::name("check_symbol"),
                                            py::arg("exchange"), py::arg("symbol"))},
          {"bit_array_to_shift_left",
           py::cpp_function([](py::handle n, py::handle frame) { return transformed(n, frame, true); },
                            py::name("bit_array_to_shift_left"), py::arg("header_length"),
                            py::arg("frame"))},
          {"bit_array_to_shift_right",
           py::cpp_function([](py::handle n, py::handle frame) { return transformed(n, frame, false); },
                            py::name("bit_array_to_shift_right"), py::arg("header_length"),
                            py::arg("frame"))},
      },
      "Helpers used through the class.");
  vs::note_common_parsers(common);

  vs::RecordBuilder(m, "Response")
      .field("ok", vs::builtin("bool"))
      .field("error", vs::builtin("str"))
      .field("data", {}, py::none())
      .finish();
}
