// Shared helpers of every client: number parsing of received fields, the
// product kind of a domestic product id, the symbol check of foreign
// requests, the order service's frame transform, and the plain Response.
#include <string>
#include <string_view>

#include "support/numbers.hpp"
#include "support/records.hpp"
#include "support/transform.hpp"
#include "support/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// Leading field of the X-form item request of the futures market-data
// service; agreed with the service.
constexpr const char* kXFormFunction = "XQ";

std::string text_of(py::handle value, const char* what) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(what) + " must be str, not " +
                         py::type::handle_of(value).attr("__name__").cast<std::string>());
  }
  return value.cast<std::string>();
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "4" for a spread ("TXFA4/B4"), "2" for an option (product code, strike,
// month code and year digit: "TXO18000L4"), "1" for everything else.
py::str get_productkind(py::handle productid) {
  const std::string id = text_of(productid, "productid");
  if (id.find('/') != std::string::npos) return py::str("4");
  if (id.size() >= 8 && is_letter(id[id.size() - 2]) &&
      all_digits(std::string_view(id).substr(3, id.size() - 5))) {
    return py::str("2");
  }
  return py::str("1");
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
  const auto header = header_length.cast<long long>();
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

  vs::declare_namespace(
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

  vs::RecordBuilder(m, "Response")
      .field("ok", vs::builtin("bool"))
      .field("error", vs::builtin("str"))
      .field("data", {}, py::none())
      .finish();
}
