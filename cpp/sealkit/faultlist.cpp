// ErrCode: the integer result codes of the signing engine, as a namespace
// class in the order of definition.
#include "support/certs/errcodes.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

PYBIND11_MODULE(faultlist, m) {
  velmora::support::install_error_translation(m);
  std::vector<std::pair<std::string, py::object>> codes;
  codes.reserve(vs::kErrCodes.size());
  for (const auto& code : vs::kErrCodes) codes.emplace_back(code.name, py::int_(code.value));
  vs::declare_namespace(m, "ErrCode", codes);
}
