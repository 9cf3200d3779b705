// Texts of the facade: percent-encoding, the log and the script's
// error callback. Texts stay Python str objects throughout, so whatever a
// script passes (lone surrogates included) reaches the log as str() shows it.
#include <string>

#include "facade/velmora/facade.hpp"
#include "support/python/checks.hpp"
#include "support/web/percent.hpp"

namespace vs = velmora::support;

namespace velmora::facade {

py::str text(py::handle value) { return py::str(value); }

py::str literal(const char* utf8) { return py::str(utf8); }

py::str url_quote(py::handle value, std::string_view safe) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error("quote() expected str, not " + vs::type_name(value));
  }
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!bytes) throw py::error_already_set();
  return py::str(vs::percent_encode(std::string_view(bytes, static_cast<std::size_t>(size)), safe));
}

py::str query_value(py::handle value) { return url_quote(text(value), ""); }

void log(py::handle self, py::handle message) {
  py::object logger = self.attr("logger");
  if (truthy(logger)) logger.attr("log")(message);
}

void report(py::handle self, py::handle message) {
  log(self, message);
  py::object on_error = self.attr("on_error");
  if (!on_error.is_none()) on_error(message);
}

py::object response(const char* record, bool ok, py::handle error, py::handle data) {
  return global(record)(py::arg("ok") = ok, py::arg("error") = error, py::arg("data") = data);
}

}  // namespace velmora::facade
