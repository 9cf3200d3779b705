// velmora.sealkit.sealkit: Sealkit, the signing package's entry point for
// scripts. Each static method checks its arguments as the engine does and
// passes them on, by position, to the same method of Sealengine (looked up
// in this module at every call), returning its result unchanged.

#include "support/python/checks.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"
#include "support/python/kit.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// Empty until the module's init binds it, so engine_method must not be used before that.
vs::ModuleGlobals globals;

// Returning py::object resolves pybind11's lazy accessor here, so a missing method raises at the
// lookup. A script that replaces `Sealengine` in this module redirects all the methods below,
// get_faultlist included.
py::object engine_method(const char* name) { return globals("Sealengine").attr(name); }

// `optional` is set for the parameters that default to None in the declarations at the end.
void require_text(py::handle value, const char* name, bool optional = false) {
  vs::require_exact(value, &PyUnicode_Type, name, optional);
}

// The object returned here, not the caller's own, is what goes on to the engine; generate_key_pair
// and generate_csr share it so that both treat a key length alike.
py::object key_length_of(py::handle value) {
  return vs::int_or_none(value, "argument \"key_length\"");
}

// The engine's result must have the annotated type (or be None).
py::object checked_result(py::object result, PyTypeObject* type) {
  // Subclasses of the expected type pass too. The empty text of a failed signature is a str and
  // also passes, so callers learn of the failure from get_faultlist and not from an exception
  // here.
  if (result.is_none() || PyObject_TypeCheck(result.ptr(), type)) return result;
  throw py::type_error(std::string("type of the return value must be ") + type->tp_name +
                       "; got " + vs::type_name(result) + " instead");
}

// The checks run before the engine is called, so an argument refused here leaves the thread's
// result code as the previous engine call set it.
py::object sign_pkcs1(py::handle pfx_file, py::handle pfx_password, py::handle hash_algorithm,
                      py::handle plaintext) {
  require_text(pfx_file, "pfx_file");
  require_text(pfx_password, "pfx_password");
  require_text(hash_algorithm, "hash_algorithm");
  require_text(plaintext, "plaintext");
  return checked_result(
      engine_method("sign_pkcs1")(pfx_file, pfx_password, hash_algorithm, plaintext),
      &PyUnicode_Type);
}

py::object sign_pkcs7(py::handle pfx_file, py::handle pfx_password, py::handle hash_algorithm,
                      py::handle plaintext, py::handle detached) {
  require_text(pfx_file, "pfx_file");
  require_text(pfx_password, "pfx_password");
  require_text(hash_algorithm, "hash_algorithm");
  require_text(plaintext, "plaintext");
  // Reduced to a plain bool after the text checks, so the engine receives True or False whatever
  // object the caller gave; 1 arrives as True.
  const bool is_detached = vs::truthy(detached);
  return checked_result(engine_method("sign_pkcs7")(pfx_file, pfx_password, hash_algorithm,
                                                   plaintext, py::bool_(is_detached)),
                        &PyUnicode_Type);
}

// Each argument is checked by itself and no combination is refused here: a call with all three
// None still goes to the engine.
py::object parse_cert(py::handle pfx_file, py::handle pfx_password, py::handle base64_cert) {
  require_text(pfx_file, "pfx_file", true);
  require_text(pfx_password, "pfx_password", true);
  require_text(base64_cert, "base64_cert", true);
  return checked_result(engine_method("parse_cert")(pfx_file, pfx_password, base64_cert),
                        &PyDict_Type);
}

py::object generate_key_pair(py::handle key_length) {
  return checked_result(engine_method("generate_key_pair")(key_length_of(key_length)),
                        &PyUnicode_Type);
}

py::object generate_csr(py::handle key_length, py::handle hash_algorithm, py::handle subject) {
  // Converted first and kept in a local, so that the three arguments are checked in parameter
  // order before the engine is looked up.
  py::object length = key_length_of(key_length);
  require_text(hash_algorithm, "hash_algorithm", true);
  // Only the container is checked; the keys and values of the subject go to the engine unexamined.
  vs::require_exact(subject, &PyDict_Type, "subject", true);
  return checked_result(engine_method("generate_csr")(length, hash_algorithm, subject),
                        &PyUnicode_Type);
}

// The code belongs to the calling thread, so ask from the same thread that made the call, and
// before its next engine call overwrites the code.
py::object get_faultlist() {
  return vs::int_or_none(engine_method("get_faultlist")(), "the return value");
}

py::object static_method(py::cpp_function function) {
  return py::reinterpret_steal<py::object>(PyStaticMethod_New(function.ptr()));
}

}  // namespace

PYBIND11_MODULE(sealkit, m) {
  m.doc() =
      "The signing front end a script uses: Sealkit passes each call to the certificate "
      "signing engine.";
  velmora::support::install_error_translation(m);
  m.attr("Optional") = py::module_::import("typing").attr("Optional");
  // This stores a reference to the class as it is at import. Replacing the name in the engine's
  // module later has no effect here; replacing it in this module does.
  m.attr("Sealengine") = py::module_::import("velmora.sealkit.sealengine").attr("Sealengine");
  globals.bind(m);

  // The wrappers pass every argument on explicitly, so the defaults given here are the ones that
  // count on this route and the engine's own never apply. A sign_pkcs7 call with four arguments
  // sends False as the fifth.
  vs::declare_namespace(
      m, "Sealkit",
      {
          {"sign_pkcs1",
           static_method(py::cpp_function(&sign_pkcs1, py::name("sign_pkcs1"), py::arg("pfx_file"),
                                          py::arg("pfx_password"), py::arg("hash_algorithm"),
                                          py::arg("plaintext")))},
          {"sign_pkcs7",
           static_method(py::cpp_function(&sign_pkcs7, py::name("sign_pkcs7"), py::arg("pfx_file"),
                                          py::arg("pfx_password"), py::arg("hash_algorithm"),
                                          py::arg("plaintext"), py::arg("detached") = false))},
          {"parse_cert",
           static_method(py::cpp_function(&parse_cert, py::name("parse_cert"),
                                          py::arg("pfx_file") = py::none(),
                                          py::arg("pfx_password") = py::none(),
                                          py::arg("base64_cert") = py::none()))},
          {"generate_key_pair",
           static_method(py::cpp_function(&generate_key_pair, py::name("generate_key_pair"),
                                          py::arg("key_length") = py::none()))},
          {"generate_csr",
           static_method(py::cpp_function(&generate_csr, py::name("generate_csr"),
                                          py::arg("key_length") = py::none(),
                                          py::arg("hash_algorithm") = py::none(),
                                          py::arg("subject") = py::none()))},
          {"get_faultlist",
           static_method(py::cpp_function(&get_faultlist, py::name("get_faultlist")))},
      });
}
