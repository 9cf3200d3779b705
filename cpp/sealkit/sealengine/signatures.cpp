// sign_pkcs1 and sign_pkcs7: signatures made with the key (and certificate)
// of a PKCS#12 file, returned as base64 text; failures are sorted by the
// type of the error raised into the operation's failure clauses.
#include <openssl/pkcs7.h>

#include <functional>

#include "engine.hpp"
#include "support/python/gil.hpp"
#include "support/python/checks.hpp"

namespace sealengine {

namespace {

namespace vsup = velmora::support;

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};

void require_texts(std::initializer_list<std::pair<py::handle, const char*>> params) {
  for (const auto& [value, name] : params) vsup::require_exact(value, &PyUnicode_Type, name);
}

// Text content is signed and embedded with each bare line feed written as
// carriage return and line feed.
std::string canonical_text(const std::string& data) {
  std::string out;
  out.reserve(data.size() + data.size() / 16);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) out += '\r';
    out += data[i];
  }
  return out;
}

// DER PKCS#7 signed-data: one signer without signed attributes, the
// signer's certificate only, the content embedded unless `detached`.
bool build_signed_data(X509* cert, EVP_PKEY* key, const char* digest, const std::string& content,
                       bool detached, std::string& der, std::string& error) {
  const int flags = PKCS7_BINARY | PKCS7_NOATTR | (detached ? PKCS7_DETACHED : 0);
  vsup::MdPtr md(EVP_MD_fetch(nullptr, digest, nullptr));
  std::unique_ptr<PKCS7, Pkcs7Free> p7(
      PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags | PKCS7_PARTIAL));
  velmora::support::BioPtr input(
      BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!md || !p7 || !input || !PKCS7_sign_add_signer(p7.get(), cert, key, md.get(), flags) ||
      PKCS7_final(p7.get(), input.get(), flags) != 1) {
    error = vsup::take_openssl_error("PKCS#7 signing failed");
    return false;
  }
  const int size = i2d_PKCS7(p7.get(), nullptr);
  if (size <= 0) {
    error = vsup::take_openssl_error("PKCS#7 encoding failed");
    return false;
  }
  der.assign(static_cast<std::size_t>(size), '\0');
  auto* cursor = reinterpret_cast<unsigned char*>(der.data());
  i2d_PKCS7(p7.get(), &cursor);
  return true;
}

// Re-raises the caught error in test mode, as the very object caught and
// with its own type; otherwise stores `code`.
py::str handled(const py::error_already_set& error, const char* code) {
  if (test_mode()) {
    py::object value = error.value();
    py::object trace = error.trace();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    PyErr_Restore(Py_NewRef(type), value.release().ptr(), trace.release().ptr());
    throw py::error_already_set();
  }
  set_code(code);
  return py::str("");
}

// The failure clauses of both signing operations, in order: an unreadable
// file or wrong content, a bad parameter, any other error; anything else
// (not an Exception) passes through.
py::str signing_failure(const py::error_already_set& error) {
  if (error.matches(PyExc_OSError) || error.matches(PyExc_ValueError)) {
    return handled(error, "QZ_RTN_CERT_NOT_FOUND");
  }
  if (error.matches(PyExc_AttributeError)) return handled(error, "QZ_RTN_INVALID_PARAM");
  if (error.matches(PyExc_Exception)) return handled(error, "QZ_RTN_ERROR");
  throw error;
}

// The road both signing operations take: the four texts checked, the code
// QZ_RTN_ERROR until a signature is made, the PKCS#12 file loaded and the
// hash chosen (`pkcs7` picks how its name is read), then `sign` fills the
// signature. A failure answers as signing_failure sorts it; a signature is
// stored as QZ_RTN_SUCCESS and answered as base64 text.
using SignStep =
    std::function<void(const vs::Pkcs12Contents& loaded, const HashChoice& hash, std::string& signature)>;

py::str signed_text(py::handle pfx_file, py::handle pfx_password, py::handle hash_algorithm, py::handle plaintext,
                    bool pkcs7, const SignStep& sign) {
  require_texts({{pfx_file, "pfx_file"},
                 {pfx_password, "pfx_password"},
                 {hash_algorithm, "hash_algorithm"},
                 {plaintext, "plaintext"}});
  set_code("QZ_RTN_ERROR");
  std::string signature;
  auto caught = guarded([&] {
    vs::Pkcs12Contents loaded = load_pkcs12_file(pfx_file, pfx_password);
    const HashChoice& hash = choose_hash(hash_algorithm, pkcs7);
    sign(loaded, hash, signature);
  });
  if (caught) return signing_failure(*caught);
  set_code("QZ_RTN_SUCCESS");
  return py::str(vsup::base64_encode(signature));
}

}  // namespace

py::str sign_pkcs1(py::handle pfx_file, py::handle pfx_password, py::handle hash_algorithm,
                   py::handle plaintext) {
  return signed_text(pfx_file, pfx_password, hash_algorithm, plaintext, false,
                     [&](const vs::Pkcs12Contents& loaded, const HashChoice& hash, std::string& signature) {
    EVP_PKEY* key = loaded.key.get();
    if (!key) raise(PyExc_AttributeError, "the PKCS#12 file holds no private key");
    const std::string data = utf8_of(plaintext);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
      raise(PyExc_TypeError, "PKCS#1 v1.5 signing needs an RSA private key");
    }
    std::string error;
    vsup::SignStatus status;
    {
      velmora::support::ReleasedGil release;
      status = vsup::sign_pkcs1(key, hash.openssl, data, signature, error);
    }
    if (status == vsup::SignStatus::digest_too_big) raise(PyExc_ValueError, error);
    if (status != vsup::SignStatus::ok) raise(PyExc_RuntimeError, error);
  });
}

py::str sign_pkcs7(py::handle pfx_file, py::handle pfx_password, py::handle hash_algorithm,
                   py::handle plaintext, py::handle detached) {
  return signed_text(pfx_file, pfx_password, hash_algorithm, plaintext, true,
                     [&](const vs::Pkcs12Contents& loaded, const HashChoice& hash, std::string& signature) {
    const bool is_detached = vs::truthy(detached);
    const std::string content = utf8_of(plaintext);
    // The signer's hash, certificate and key, checked in this order.
    const std::string_view chosen = hash.class_name;
    if (chosen != "SHA224" && chosen != "SHA256" && chosen != "SHA384" && chosen != "SHA512") {
      raise(PyExc_TypeError,
            "hash_algorithm must be one of hashes.SHA224, SHA256, SHA384, or SHA512");
    }
    X509* cert = loaded.cert.get();
    EVP_PKEY* key = loaded.key.get();
    if (!cert) raise(PyExc_TypeError, "the PKCS#12 file holds no certificate of its key");
    const int type = key ? EVP_PKEY_get_base_id(key) : EVP_PKEY_NONE;
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
      raise(PyExc_TypeError, "Only RSA & EC keys are supported at this time.");
    }
    std::string error;
    bool made;
    {
      velmora::support::ReleasedGil release;
      made = build_signed_data(cert, key, hash.openssl, canonical_text(content), is_detached,
                               signature, error);
    }
    if (!made) raise(PyExc_RuntimeError, error);
  });
}

}  // namespace sealengine
