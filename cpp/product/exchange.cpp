// Foreign exchanges as the web API lists them, and the process-wide registry
// that the facade fills at login (keyed by exchange code).
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

PYBIND11_MODULE(exchange, m) {
  m.doc() = "Foreign exchange records and their process-wide registry.";
  velmora::support::install_error_translation(m);
  const py::object str = vs::builtin("str");
  vs::RecordBuilder(m, "EXCHANGE")
      .plain()
      .doc("外期交易所物件 ")
      .field("exchange", str)
      .field("name", str)
      .field("country", str)
      .field("currency", str)
      .row_init()
      .finish();
  vs::RecordBuilder(m, "EXCHANGES").plain().attribute("EXCHANGES", py::dict()).finish();
}
