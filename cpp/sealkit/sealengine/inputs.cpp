// Reading the engine's inputs: hash names, texts, key lengths and PKCS#12
// files, each failing with the interpreter's exception for its cause.

#include <cerrno>

#include "engine.hpp"
#include "support/python/gil.hpp"
#include "support/python/checks.hpp"

namespace sealengine {

namespace {

// The hash classes that a name can choose: those whose names are written
// entirely in upper case. SHAKE128 and SHAKE256 need a digest size.
constexpr HashChoice kHashes[] = {
    {"MD5", "MD5", "md5"},
    {"SHA1", "SHA1", "sha1"},
    {"SHA224", "SHA224", "sha224"},
    {"SHA256", "SHA256", "sha256"},
    {"SHA384", "SHA384", "sha384"},
    {"SHA512", "SHA512", "sha512"},
    {"SHA512_224", "SHA512-224", "sha512-224"},
    {"SHA512_256", "SHA512-256", "sha512-256"},
    {"SHA3_224", "SHA3-224", "sha3-224"},
    {"SHA3_256", "SHA3-256", "sha3-256"},
    {"SHA3_384", "SHA3-384", "sha3-384"},
    {"SHA3_512", "SHA3-512", "sha3-512"},
    {"SM3", "SM3", "sm3"},
    {"SHAKE128", nullptr, "shake128"},
    {"SHAKE256", nullptr, "shake256"},
};

}  // namespace

const HashChoice& choose_hash(py::handle name, bool lower_first) {
  // The interpreter's own case mapping (Unicode-aware, as str.upper()).
  py::object lookup = lower_first ? name.attr("lower")().attr("upper")() : name.attr("upper")();
  if (!PyUnicode_Check(lookup.ptr())) {
    raise(PyExc_TypeError, "attribute name must be string");
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(lookup.ptr(), &size);
  if (!utf8) {
    // A name that is not even UTF-8 (a lone surrogate) names no attribute.
    PyErr_Clear();
    PyErr_Format(PyExc_AttributeError, "no hash algorithm named %R", lookup.ptr());
    throw py::error_already_set();
  }
  const std::string wanted(utf8, static_cast<std::size_t>(size));
  for (const auto& hash : kHashes) {
    if (wanted != hash.class_name) continue;
    if (!hash.openssl) {
      raise(PyExc_TypeError, std::string(hash.class_name) +
                                 ".__init__() missing 1 required positional argument: "
                                 "'digest_size'");
    }
    return hash;
  }
  PyErr_Format(PyExc_AttributeError, "no hash algorithm named '%U'", lookup.ptr());
  throw py::error_already_set();
}

std::string utf8_of(py::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

py::object checked_key_length(py::handle key_length) {
  return velmora::support::int_or_none(key_length, "argument \"key_length\"");
}

vs::Pkcs12Contents load_pkcs12_file(py::handle pfx_file, py::handle pfx_password) {
  // The path as open() takes it (a NUL inside raises ValueError).
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(pfx_file.ptr(), &encoded)) throw py::error_already_set();
  py::bytes path_bytes = py::reinterpret_steal<py::bytes>(encoded);
  const std::string path = path_bytes;

  std::string data;
  vs::FileFailure failed;
  {
    velmora::support::ReleasedGil release;
    failed = vs::read_regular_file(path, vs::kMaxCertificateFileSize, data);
  }
  if (failed) {
    // OSError(errno, reason, filename) picks the subclass of the errno; the
    // error is raised as that subclass, so that whoever catches it sees
    // one type, before and after the interpreter normalises it.
    PyObject* error = PyObject_CallFunction(PyExc_OSError, "isO", failed.error, failed.reason.c_str(),
                                            pfx_file.ptr());
    if (!error) throw py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
    Py_DECREF(error);
    throw py::error_already_set();
  }

  std::string password = utf8_of(pfx_password);
  vs::Pkcs12Contents loaded;
  vs::Pkcs12Status status;
  {
    velmora::support::ReleasedGil release;
    status = vs::load_pkcs12(data, password, loaded);
    vs::wipe(password);
    vs::wipe(data);
  }
  if (status != vs::Pkcs12Status::ok) raise(PyExc_ValueError, vs::pkcs12_failure_text(status));
  return loaded;
}

}  // namespace sealengine
