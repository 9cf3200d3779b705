// velmora.sealkit.sealengine: the certificate signing engine. Sealengine's
// static methods sign with PKCS#12 files (PKCS#1 v1.5, PKCS#7), parse
// certificates and make key pairs and certificate requests. Every call
// leaves its outcome, a code of ErrCode, as the calling thread's result
// (`_local.faultlist`, read back with get_faultlist()); failures return an
// empty value. With the module attribute `test_mode` true, the signature
// operations raise the error they caught instead.
#include "engine.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;

namespace {

// PyStaticMethod_New hands back a reference that the caller owns, so it is stolen; borrowing it
// would leak one reference per method. The wrapper keeps its own reference to the function, which
// may therefore go out of scope here.
py::object static_method(py::cpp_function function) {
  return py::reinterpret_steal<py::object>(PyStaticMethod_New(function.ptr()));
}

}  // namespace

PYBIND11_MODULE(sealengine, m) {
  m.doc() =
      "Certificate signing engine: PKCS#1 v1.5 and PKCS#7 signatures from a PKCS#12 file, "
      "certificate parsing, RSA and EC key pairs and certificate requests; each call leaves "
      "its result code for the calling thread (get_faultlist).";
  velmora::support::install_error_translation(m);
  m.attr("base64") = py::module_::import("base64");
  m.attr("json") = py::module_::import("json");
  m.attr("threading") = py::module_::import("threading");
  m.attr("Optional") = py::module_::import("typing").attr("Optional");
  // set_code looks up its codes on this attribute by name, such as QZ_RTN_SUCCESS, so a member
  // renamed in ErrCode shows up as an error at the call and not at import.
  m.attr("ErrCode") = py::module_::import("velmora.sealkit.faultlist").attr("ErrCode");
  // A thread that has made no engine call has no `faultlist` attribute here, and get_faultlist
  // then answers QZ_RTN_ERROR.
  m.attr("_local") = m.attr("threading").attr("local")();
  m.attr("test_mode") = py::bool_(false);
  // Has to run before the first engine call, because set_code, get_faultlist and test_mode find
  // their names through the module bound here.
  sealengine::bind_globals(m);

  // The dictionary plays the part of a class body. `__module__` is set by hand because type()
  // would otherwise take it from whatever Python frame is running the import.
  py::dict ns;
  ns["__module__"] = m.attr("__name__");
  ns["__qualname__"] = py::str("Sealengine");
  // Parameters arrive as plain handles, so pybind11 converts nothing and the text checks are made
  // in signed_text, ahead of its first set_code. A file without a private key ends as
  // QZ_RTN_INVALID_PARAM, a key that is not RSA as QZ_RTN_ERROR.
  ns["sign_pkcs1"] = static_method(py::cpp_function(
      &sealengine::sign_pkcs1, py::name("sign_pkcs1"), py::arg("pfx_file"),
      py::arg("pfx_password"), py::arg("hash_algorithm"), py::arg("plaintext"),
      "sign_pkcs1(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str) -> str\n\n"
      "RSASSA-PKCS1-v1_5 signature of the UTF-8 text with the PKCS#12 file's key, as base64."));
  // The signed bytes are the canonical text: "a\nb" is signed as "a\r\nb", so whoever checks a
  // detached signature must supply the content in that form.
  ns["sign_pkcs7"] = static_method(py::cpp_function(
      &sealengine::sign_pkcs7, py::name("sign_pkcs7"), py::arg("pfx_file"),
      py::arg("pfx_password"), py::arg("hash_algorithm"), py::arg("plaintext"),
      py::arg("detached") = false,
      "sign_pkcs7(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str, "
      "detached: bool = False) -> str\n\n"
      "DER PKCS#7 signed data (no signed attributes, the signer's certificate only) as base64."));
  ns["parse_cert"] = static_method(py::cpp_function(
      &sealengine::parse_cert, py::name("parse_cert"), py::arg("pfx_file") = py::none(),
      py::arg("pfx_password") = py::none(), py::arg("base64_cert") = py::none(),
      "parse_cert(pfx_file: Optional[str] = None, pfx_password: Optional[str] = None, "
      "base64_cert: Optional[str] = None) -> dict\n\n"
      "The main fields of the PKCS#12 file's certificate or of a base64 DER certificate."));
  ns["generate_key_pair"] = static_method(py::cpp_function(
      &sealengine::generate_key_pair, py::name("generate_key_pair"),
      py::arg("key_length") = py::none(),
      "generate_key_pair(key_length: Optional[int] = None) -> str\n\n"
      "A new key pair as JSON text: PKCS#8 private key and public key, both PEM."));
  ns["generate_csr"] = static_method(py::cpp_function(
      &sealengine::generate_csr, py::name("generate_csr"), py::arg("key_length") = py::none(),
      py::arg("hash_algorithm") = py::none(), py::arg("subject") = py::none(),
      "generate_csr(key_length: Optional[int] = None, hash_algorithm: Optional[str] = None, "
      "subject: Optional[dict] = None) -> str\n\n"
      "A new key pair and a PKCS#10 request for the subject, as JSON text."));
  ns["get_faultlist"] = static_method(py::cpp_function(
      [] { return sealengine::get_faultlist(); }, py::name("get_faultlist"),
      "get_faultlist() -> int\n\nThe result code of this thread's last engine call."));
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type));
  // type() copies `ns`, so every method must be in it by now; an entry added later would not reach
  // the class.
  m.attr("Sealengine") = type(py::str("Sealengine"), py::tuple(), ns);
}
