// generate_key_pair and generate_csr: new RSA or EC key pairs as PEM texts
// in JSON, and PKCS#10 certificate requests for a subject given as a dict.
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "engine.hpp"
#include "support/python/gil.hpp"
#include "support/python/checks.hpp"

namespace sealengine {

namespace {

struct ReqFree {
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};

// What a key length makes: an EC curve, or an RSA modulus size.
struct KeySpec {
  const char* curve = nullptr;
  int rsa_bits = 0;
};

std::optional<KeySpec> key_spec(py::handle key_length) {
  int overflow = 0;
  const long long length = PyLong_AsLongLongAndOverflow(key_length.ptr(), &overflow);
  if (length == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0) return std::nullopt;
  switch (length) {
    case 256: return KeySpec{"P-256", 0};
    case 384: return KeySpec{"P-384", 0};
    case 521:
    case 512: return KeySpec{"P-521", 0};  // there is no 512-bit curve
    case 1024:
    case 2048:
    case 3072:
    case 4096: return KeySpec{nullptr, static_cast<int>(length)};
    default: return std::nullopt;
  }
}

vs::PkeyPtr generate(const KeySpec& spec) {
  // RSA keys get the public exponent 65537 (OpenSSL's default).
  EVP_PKEY* key = spec.curve ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", spec.curve)
                             : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA",
                                                 static_cast<size_t>(spec.rsa_bits));
  return vs::PkeyPtr(key);
}

py::str json_text(std::initializer_list<std::pair<const char*, py::object>> members) {
  py::dict object;
  for (const auto& [key, value] : members) object[key] = value;
  static PyObject* dumps = py::object(py::module_::import("json").attr("dumps")).release().ptr();
  return py::reinterpret_borrow<py::object>(dumps)(object);
}

// One attribute of the request's subject name.
struct SubjectAttribute {
  int nid;
  int string_type;
  std::string value;  // UTF-8
};

struct AcceptedName {
  const char* key;
  int nid;
  int string_type;  // the ASN.1 string type the `cryptography` package uses
  int min_length;   // in UTF-8 bytes; 0 means no limit
  int max_length;
};

constexpr AcceptedName kSubjectNames[] = {
    {"COUNTRY_NAME", NID_countryName, V_ASN1_PRINTABLESTRING, 2, 2},
    {"STATE_OR_PROVINCE_NAME", NID_stateOrProvinceName, V_ASN1_UTF8STRING, 0, 0},
    {"LOCALITY_NAME", NID_localityName, V_ASN1_UTF8STRING, 0, 0},
    {"ORGANIZATION_NAME", NID_organizationName, V_ASN1_UTF8STRING, 0, 0},
    {"ORGANIZATIONAL_UNIT_NAME", NID_organizationalUnitName, V_ASN1_UTF8STRING, 0, 0},
    {"COMMON_NAME", NID_commonName, V_ASN1_UTF8STRING, 1, 64},
    {"EMAIL_ADDRESS", NID_pkcs9_emailAddress, V_ASN1_IA5STRING, 0, 0},
};

const AcceptedName* accepted_name(py::handle key) {
  if (!PyUnicode_Check(key.ptr())) return nullptr;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
  if (!text) {
    PyErr_Clear();  // a key that cannot be UTF-8 names no attribute
    return nullptr;
  }
  const std::string_view name(text, static_cast<std::size_t>(size));
  for (const auto& accepted : kSubjectNames) {
    if (name == accepted.key) return &accepted;
  }
  return nullptr;
}

// Name attributes in the dict's order; other keys are skipped. A value must
// be text of an allowed length.
std::vector<SubjectAttribute> subject_attributes(py::handle subject) {
  std::vector<SubjectAttribute> attributes;
  if (subject.is_none()) return attributes;
  for (auto item : py::reinterpret_borrow<py::dict>(subject)) {
    const AcceptedName* accepted = accepted_name(item.first);
    if (!accepted) continue;
    if (!PyUnicode_Check(item.second.ptr())) raise(PyExc_TypeError, "value argument must be a str");
    std::string value = utf8_of(item.second);
    const auto length = static_cast<long long>(value.size());
    if (accepted->min_length > 0 &&
        (length < accepted->min_length || length > accepted->max_length)) {
      raise(PyExc_ValueError, "Attribute's length must be >= " +
                                  std::to_string(accepted->min_length) + " and <= " +
                                  std::to_string(accepted->max_length) + ", but it was " +
                                  std::to_string(length));
    }
    attributes.push_back({accepted->nid, accepted->string_type, std::move(value)});
  }
  return attributes;
}

// Hashes that a certificate request may be signed with; any other is
// refused as the request builder of the `cryptography` package refuses it
// (an error that is not a ValueError, so it reaches the caller).
void require_request_hash(const HashChoice& hash) {
  const std::string_view name = hash.class_name;
  if (name == "SHA224" || name == "SHA256" || name == "SHA384" || name == "SHA512" ||
      name == "SHA3_224" || name == "SHA3_256" || name == "SHA3_384" || name == "SHA3_512") {
    return;
  }
  raise(PyExc_RuntimeError,
        std::string("Hash algorithm \"") + hash.name + "\" not supported for signatures");
}

// Whether a value may be written as a PrintableString (X.680): letters,
// digits, blank and ' ( ) + , - . / : = ?
bool printable_string(const std::string& value) {
  for (const char c : value) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The request as PEM: subject name and public key, no extensions and no
// attributes, signed with the key (RSA: PKCS#1 v1.5; EC: ECDSA).
bool build_request(EVP_PKEY* key, const char* digest, const std::vector<SubjectAttribute>& subject,
                   std::string& pem, std::string& error) {
  for (const auto& attribute : subject) {
    if (attribute.string_type == V_ASN1_PRINTABLESTRING && !printable_string(attribute.value)) {
      error = "value is not a PrintableString";
      return false;
    }
  }
  std::unique_ptr<X509_REQ, ReqFree> request(X509_REQ_new());
  vs::MdPtr md(EVP_MD_fetch(nullptr, digest, nullptr));
  bool ok = request && md && X509_REQ_set_version(request.get(), 0) == 1;
  X509_NAME* name = ok ? X509_REQ_get_subject_name(request.get()) : nullptr;
  for (const auto& attribute : subject) {
    ok = ok && X509_NAME_add_entry_by_NID(
                   name, attribute.nid, attribute.string_type,
                   reinterpret_cast<const unsigned char*>(attribute.value.data()),
                   static_cast<int>(attribute.value.size()), -1, 0) == 1;
  }
  ok = ok && X509_REQ_set_pubkey(request.get(), key) == 1 &&
       X509_REQ_sign(request.get(), key, md.get()) > 0;
  velmora::support::BioPtr bio(ok ? BIO_new(BIO_s_mem()) : nullptr);
  ok = ok && bio && PEM_write_bio_X509_REQ(bio.get(), request.get()) == 1;
  if (!ok) {
    error = vs::take_openssl_error("certificate request signing failed");
    return false;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  pem.assign(data, static_cast<std::size_t>(size));
  return true;
}

vs::PkeyPtr load_private_key(py::handle pem_text) {
  py::object encoded = pem_text.attr("encode")();
  std::string pem = encoded.cast<std::string>();
  velmora::support::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  vs::PkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  bio.reset();
  vs::wipe(pem);
  ERR_clear_error();
  if (!key) raise(PyExc_ValueError, "Could not deserialize key data.");
  return key;
}

}  // namespace

py::str generate_key_pair(py::handle key_length_arg) {
  py::object key_length = checked_key_length(key_length_arg);
  if (key_length.is_none()) {
    set_code("QZ_RTN_INVALID_PARAM");
    return py::str("");
  }
  const std::optional<KeySpec> spec = key_spec(key_length);
  if (!spec) {
    set_code("QZ_RTN_INVALID_PARAM");
    return py::str("");
  }
  vs::PkeyPtr key;
  std::string private_pem;
  std::string public_pem;
  {
    velmora::support::ReleasedGil release;
    key = generate(*spec);
    if (key) {
      private_pem = vs::private_key_pem(key.get());
      public_pem = vs::public_key_pem(key.get());
    }
    ERR_clear_error();
  }
  if (!key) {
    set_code("QZ_RTN_ERROR");
    return py::str("");
  }
  if (private_pem.empty() || public_pem.empty()) {
    vs::wipe(private_pem);
    raise(PyExc_ValueError, "key serialisation failed");
  }
  py::str result = json_text({{"private_key", py::str(private_pem)}, {"public_key", py::str(public_pem)}});
  vs::wipe(private_pem);
  set_code("QZ_RTN_SUCCESS");
  return result;
}

py::str generate_csr(py::handle key_length_arg, py::handle hash_algorithm, py::handle subject) {
  py::object key_length = checked_key_length(key_length_arg);
  velmora::support::require_exact(hash_algorithm, &PyUnicode_Type, "hash_algorithm", true);
  velmora::support::require_exact(subject, &PyDict_Type, "subject", true);
  set_code("QZ_RTN_ERROR");

  // The key pair comes from the class's own generate_key_pair, as text.
  py::object pair;
  {
    static PyObject* decode_error =
        py::object(py::module_::import("json").attr("JSONDecodeError")).release().ptr();
    static PyObject* loads = py::object(py::module_::import("json").attr("loads")).release().ptr();
    py::object text = global("Sealengine").attr("generate_key_pair")(key_length);
    try {
      pair = py::reinterpret_borrow<py::object>(loads)(text);
    } catch (py::error_already_set& error) {
      if (!error.matches(decode_error)) throw;
      set_code("QZ_RTN_INVALID_CERT");
      return py::str("");
    }
  }
  // The key-pair step left success behind; anything that fails from here on
  // must not report it.
  set_code("QZ_RTN_ERROR");

  vs::PkeyPtr key = load_private_key(pair["private_key"]);

  const HashChoice* hash = nullptr;
  {
    auto caught = guarded([&] { hash = &choose_hash(hash_algorithm, false); });
    if (caught) {
      if (!caught->matches(PyExc_AttributeError)) throw *caught;
      set_code("QZ_RTN_INVALID_PARAM");
      return py::str("");
    }
  }

  const std::vector<SubjectAttribute> attributes = subject_attributes(subject);
  require_request_hash(*hash);

  std::string request_pem;
  std::string error;
  bool made = false;
  {
    velmora::support::ReleasedGil release;
    made = build_request(key.get(), hash->openssl, attributes, request_pem, error);
  }
  if (!made) {
    set_code("QZ_RTN_ERROR");
    return py::str("");
  }
  py::str result = json_text({{"private_key", pair["private_key"]},
                              {"public_key", pair["public_key"]},
                              {"csr", py::str(request_pem)}});
  set_code("QZ_RTN_SUCCESS");
  return result;
}

}  // namespace sealengine
