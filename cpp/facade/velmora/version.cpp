// Version texts: `parse_version` for scripts, and the part-by-part comparison
// login uses for its update notice.
#include <string>
#include <vector>

#include "facade/velmora/facade.hpp"
#include "support/python/checks.hpp"

namespace vs = velmora::support;

namespace velmora::facade {

namespace {

// The text with every "." removed, read as a decimal whole number
// ("1.2.3" gives 123). Kept for its callers; login does not compare with it,
// because "2.0" (20) would count as older than "1.9.9" (199).
py::object parse_version(py::handle version_str) {
  py::object digits = version_str.attr("replace")(".", "");
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyLong_Type))(digits);
}

// "1.10.0" -> {1, 10, 0}; every part must be one or more ASCII digits.
std::vector<py::object> version_parts(py::handle version) {
  if (!PyUnicode_Check(version.ptr())) {
    throw py::type_error("version must be str, not " + vs::type_name(version));
  }
  std::vector<py::object> parts;
  for (py::handle part : py::reinterpret_borrow<py::str>(version).attr("split")(".")) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(part.ptr());
    bool numeric = length > 0;
    for (Py_ssize_t i = 0; numeric && i < length; ++i) {
      const Py_UCS4 c = PyUnicode_READ_CHAR(part.ptr(), i);
      numeric = c >= '0' && c <= '9';
    }
    if (!numeric) {
      throw py::value_error("invalid version text: " + py::repr(version).cast<std::string>());
    }
    parts.push_back(py::int_(py::reinterpret_borrow<py::object>(part)));
  }
  return parts;
}

}  // namespace

bool version_is_older(py::handle version, py::handle announced) {
  const auto ours = version_parts(version);
  const auto theirs = version_parts(announced);
  const py::int_ zero(0);
  // Missing parts count as 0: "1.2" equals "1.2.0".
  for (std::size_t i = 0; i < std::max(ours.size(), theirs.size()); ++i) {
    py::object a = i < ours.size() ? ours[i] : zero;
    py::object b = i < theirs.size() ? theirs[i] : zero;
    if (a < b) return true;
    if (b < a) return false;
  }
  return false;
}

void declare_version(py::module_ m) {
  m.def("parse_version", &parse_version, py::arg("version_str"),
        "The version text with its dots removed, read as a whole number (1.2.3 gives 123).");
}

}  // namespace velmora::facade
