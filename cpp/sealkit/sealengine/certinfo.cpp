// parse_cert: the main fields of one X.509 certificate, from a PKCS#12 file
// or from the base64 text of its DER form, spelled as the `cryptography`
// package reports them.
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include "engine.hpp"
#include "support/certs/certificates.hpp"
#include "support/python/checks.hpp"

namespace sealengine {

namespace {

// The two nullable fields are independent: the SHA-3 rows have a hash but no name, while the
// Ed25519 row has a name but no hash.
struct SignatureAlgorithm {
  const char* oid;
  const char* name;  // readable name of the OID, or nullptr ("Unknown OID")
  const char* hash;  // the signature's hash; nullptr when it has none
};

// The signature algorithms that the `cryptography` package knows.
constexpr SignatureAlgorithm kSignatureAlgorithms[] = {
    {"1.2.840.113549.1.1.4", "md5WithRSAEncryption", "md5"},
    {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption", "sha1"},
    {"1.3.14.3.2.29", nullptr, "sha1"},
    {"1.2.840.113549.1.1.14", "sha224WithRSAEncryption", "sha224"},
    {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption", "sha256"},
    {"1.2.840.113549.1.1.12", "sha384WithRSAEncryption", "sha384"},
    {"1.2.840.113549.1.1.13", "sha512WithRSAEncryption", "sha512"},
    {"2.16.840.1.101.3.4.3.13", nullptr, "sha3-224"},
    {"2.16.840.1.101.3.4.3.14", nullptr, "sha3-256"},
    {"2.16.840.1.101.3.4.3.15", nullptr, "sha3-384"},
    {"2.16.840.1.101.3.4.3.16", nullptr, "sha3-512"},
    {"1.2.840.10045.4.1", "ecdsa-with-SHA1", "sha1"},
    {"1.2.840.10045.4.3.1", "ecdsa-with-SHA224", "sha224"},
    {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256", "sha256"},
    {"1.2.840.10045.4.3.3", "ecdsa-with-SHA384", "sha384"},
    {"1.2.840.10045.4.3.4", "ecdsa-with-SHA512", "sha512"},
    {"2.16.840.1.101.3.4.3.9", nullptr, "sha3-224"},
    {"2.16.840.1.101.3.4.3.10", nullptr, "sha3-256"},
    {"2.16.840.1.101.3.4.3.11", nullptr, "sha3-384"},
    {"2.16.840.1.101.3.4.3.12", nullptr, "sha3-512"},
    {"1.2.840.10040.4.3", "dsa-with-sha1", "sha1"},
    {"2.16.840.1.101.3.4.3.1", "dsa-with-sha224", "sha224"},
    {"2.16.840.1.101.3.4.3.2", "dsa-with-sha256", "sha256"},
    {"1.3.101.112", "ed25519", nullptr},
    {"1.3.101.113", "ed448", nullptr},
    {"1.2.643.2.2.3", "GOST R 34.11-94 with GOST R 34.10-2001", nullptr},
    {"1.2.643.7.1.1.3.2", "GOST R 34.10-2012 with GOST R 34.11-2012 (256 bit)", nullptr},
    {"1.2.643.7.1.1.3.3", "GOST R 34.10-2012 with GOST R 34.11-2012 (512 bit)", nullptr},
};
// Kept out of the table because this OID does not fix a hash; the certificate's own parameters
// name it. Code that looks up an OID has to test for this one separately.
constexpr const char* kPss = "1.2.840.113549.1.1.10";

// The last argument, 1, forces the numeric form even for OIDs that OpenSSL has a name for, which
// the comparisons with the tables rely on. A failed conversion gives an empty text, which matches
// no row.
std::string dotted(const ASN1_OBJECT* object) {
  char text[256];
  const int size = OBJ_obj2txt(text, sizeof text, object, 1);
  return size > 0 ? std::string(text) : std::string();
}

// The result points into the static table and stays valid. It is nullptr for kPss as well as for
// an unlisted OID.
const SignatureAlgorithm* known_algorithm(const std::string& oid) {
  for (const auto& algorithm : kSignatureAlgorithms) {
    if (oid == algorithm.oid) return &algorithm;
  }
  return nullptr;
}

// Hash names of the hash field of RSASSA-PSS parameters.
constexpr std::pair<const char*, const char*> kPssHashes[] = {
    {"1.3.14.3.2.26", "sha1"},
    {"2.16.840.1.101.3.4.2.4", "sha224"},
    {"2.16.840.1.101.3.4.2.1", "sha256"},
    {"2.16.840.1.101.3.4.2.2", "sha384"},
    {"2.16.840.1.101.3.4.2.3", "sha512"},
    {"2.16.840.1.101.3.4.2.7", "sha3-224"},
    {"2.16.840.1.101.3.4.2.8", "sha3-256"},
    {"2.16.840.1.101.3.4.2.9", "sha3-384"},
    {"2.16.840.1.101.3.4.2.10", "sha3-512"},
};

// The hash of an RSASSA-PSS signature is the one its parameters name in
// their hash field; the mask generation function plays no part.
std::string pss_hash(X509* cert) {
  // An empty OID and an unlisted one are kept apart by exception type: ValueError for the first,
  // RuntimeError for the second.
  const std::string oid = vs::pss_hash_oid(cert);
  if (oid.empty()) raise(PyExc_ValueError, "Invalid RSA PSS parameters");
  for (const auto& [known, name] : kPssHashes) {
    if (oid == known) return name;
  }
  raise(PyExc_RuntimeError, "Signature algorithm OID: " + oid + " not recognized");
}

// kPss is tested first because it has no row and would otherwise be reported as not recognized.
std::string hash_name(X509* cert, const std::string& oid) {
  if (oid == kPss) return pss_hash(cert);
  const SignatureAlgorithm* algorithm = known_algorithm(oid);
  if (!algorithm) raise(PyExc_RuntimeError, "Signature algorithm OID: " + oid + " not recognized");
  if (!algorithm->hash) raise(PyExc_AttributeError, "'NoneType' object has no attribute 'name'");
  return algorithm->hash;
}

// The number travels as hexadecimal text because a serial may be far wider than any C++ integer:
// the bytes 01 00 become "0100" and then 256. A negative one keeps its minus sign, which
// PyLong_FromString accepts. Both OpenSSL buffers are freed before the raise or throw that could
// skip them.
py::int_ serial_number(X509* cert) {
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  char* hex = number ? BN_bn2hex(number) : nullptr;
  BN_free(number);
  if (!hex) raise(PyExc_ValueError, "invalid serial number");
  PyObject* value = PyLong_FromString(hex, nullptr, 16);
  OPENSSL_free(hex);
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(value);
}

// ISO 8601 text of a certificate time, in UTC with its offset (whole
// seconds), as a time-zone-aware date-time's isoformat() writes it.
std::string iso_time(const ASN1_TIME* time) {
  std::tm parts{};
  // The null test is needed because ASN1_TIME_to_tm takes a null time to mean the current time and
  // would succeed.
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1) raise(PyExc_ValueError, "invalid certificate time");
  // A GeneralizedTime may name the year 0, which no date-time can hold.
  if (parts.tm_year + 1900 < 1) raise(PyExc_ValueError, "year 0 is out of range");
  char text[96];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are written as 2024-01.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// Any field that cannot be read throws, so a caller gets the whole dict or none. parse_cert calls
// this outside guarded, so such errors reach the script.
py::dict describe(X509* cert) {
  py::dict info;
  info["subject"] = py::str(rfc4514_string(X509_get_subject_name(cert)));
  info["issuer"] = py::str(rfc4514_string(X509_get_issuer_name(cert)));
  info["serial_number"] = serial_number(cert);
  // X.509 stores the version less one: 0 is v1 and 2 is v3. A stored 1 is refused, and the message
  // shows that raw number.
  const long version = X509_get_version(cert);
  if (version != 0 && version != 2) {
    raise(PyExc_ValueError, std::to_string(version) + " is not a valid X509 version");
  }
  info["version"] = py::str(version == 0 ? "v1" : "v3");
  std::string pem, error;
  // No case falls into the next, since raise does not return.
  switch (vs::normal_public_key_pem(cert, pem, error)) {
    case vs::KeyForm::ok: break;
    case vs::KeyForm::unsupported: raise(PyExc_RuntimeError, error);
    case vs::KeyForm::invalid: raise(PyExc_ValueError, error);
  }
  info["public_key"] = py::str(pem);
  info["not_valid_before"] = py::str(iso_time(X509_get0_notBefore(cert)));
  info["not_valid_after"] = py::str(iso_time(X509_get0_notAfter(cert)));
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* signature_algorithm = nullptr;
  // Both pointers belong to the certificate: they must not be freed or used after it.
  X509_get0_signature(&signature, &signature_algorithm, cert);
  const ASN1_OBJECT* algorithm_oid = nullptr;
  X509_ALGOR_get0(&algorithm_oid, nullptr, nullptr, signature_algorithm);
  const std::string oid = dotted(algorithm_oid);
  const SignatureAlgorithm* algorithm = known_algorithm(oid);
  // A listed row without a name also gives "Unknown OID": 2.16.840.1.101.3.4.3.14 does so and
  // still reports sha3-256 as its hash.
  info["signature_algorithm"] =
      py::str(oid == kPss ? "rsassaPss"
                          : (algorithm && algorithm->name ? algorithm->name : "Unknown OID"));
  // Stricter than the name above: an unlisted OID, or a row without a hash such as Ed25519, raises
  // here and no dict is returned.
  info["signature_hash_algorithm"] = py::str(hash_name(cert, oid));
  info["signature"] = py::str(hex_text(ASN1_STRING_get0_data(signature), ASN1_STRING_length(signature)));
  return info;
}

// A certificate whose subject or issuer holds a text that does not decode
// is malformed, as one the loader refuses: ValueError (UnicodeDecodeError).
void require_readable_names(X509* cert) {
  if (!cert) return;
  // The texts are discarded; the calls matter for what they throw. Running them inside guarded
  // turns a bad name into a result code, where the same error in describe would escape.
  rfc4514_string(X509_get_subject_name(cert));
  rfc4514_string(X509_get_issuer_name(cert));
}

}  // namespace

// The PKCS#12 file wins when both it and its password are given, and base64_cert is then ignored.
// A file without a password falls through to base64_cert. Expected failures return an empty dict
// with the cause in the thread's code.
py::dict parse_cert(py::handle pfx_file, py::handle pfx_password, py::handle base64_cert) {
  vs::require_exact(pfx_file, &PyUnicode_Type, "pfx_file", true);
  vs::require_exact(pfx_password, &PyUnicode_Type, "pfx_password", true);
  vs::require_exact(base64_cert, &PyUnicode_Type, "base64_cert", true);
  // Set before any work, so an exception that leaves the function later does not leave an earlier
  // call's success behind.
  set_code("QZ_RTN_ERROR");
  if (pfx_file.is_none() && pfx_password.is_none() && base64_cert.is_none()) {
    set_code("QZ_RTN_INVALID_PARAM");
    return py::dict();
  }

  vs::X509Ptr cert;
  if (!pfx_file.is_none() && !pfx_password.is_none()) {
    auto caught = guarded([&] {
      cert = std::move(load_pkcs12_file(pfx_file, pfx_password).cert);
      require_readable_names(cert.get());
    });
    if (caught) {
      // A missing file, a wrong password and malformed data all end in this one code.
      if (caught->matches(PyExc_OSError) || caught->matches(PyExc_ValueError)) {
        set_code("QZ_RTN_CERT_NOT_FOUND");
        return py::dict();
      }
      throw *caught;
    }
  } else if (!base64_cert.is_none()) {
    // The interpreter's lenient decoder: characters outside the alphabet are
    // skipped; bad padding raises its own error.
    static PyObject* decode = py::object(py::module_::import("base64").attr("b64decode")).release().ptr();
    // Decoded outside guarded on purpose of order: a padding error is a ValueError too, and inside
    // it would become QZ_RTN_INVALID_CERT instead of reaching the caller.
    py::bytes decoded = py::reinterpret_borrow<py::object>(decode)(base64_cert);
    const std::string der = decoded;
    auto caught = guarded([&] {
      std::string error;
      cert = vs::load_der_certificate(der, error);
      if (!cert) raise(PyExc_ValueError, error);
      require_readable_names(cert.get());
    });
    if (caught) {
      if (caught->matches(PyExc_ValueError)) {
        set_code("QZ_RTN_INVALID_CERT");
        return py::dict();
      }
      throw *caught;
    }
  } else {
    // Reached when just one of pfx_file and pfx_password is given and base64_cert is None.
    set_code("QZ_RTN_INVALID_PARAM");
    return py::dict();
  }

  // Only the PKCS#12 branch can arrive here with no certificate, from a file that loads but holds
  // none; the base64 branch raises on null.
  if (!cert) {
    set_code("QZ_RTN_CERT_NOT_FOUND");
    return py::dict();
  }
  py::dict info = describe(cert.get());
  set_code("QZ_RTN_SUCCESS");
  return info;
}

}  // namespace sealengine
