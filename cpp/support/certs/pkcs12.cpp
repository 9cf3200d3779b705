#include "support/certs/pkcs12.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "support/certs/certificates.hpp"

namespace velmora::support {

namespace {

// Certificate files exported by older tools are encrypted with algorithms
// (RC2-40, RC4, DES) that OpenSSL 3 keeps in its "legacy" provider. They are
// opened in a library context of our own that holds the default and legacy
// providers, so the process's default context, which the interpreter's ssl
// and hashlib modules share, keeps exactly the algorithms it had. Never
// freed: keys loaded through it are kept until exit.
OSSL_LIB_CTX* pkcs12_context() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* created = OSSL_LIB_CTX_new();
    if (created && !OSSL_PROVIDER_load(created, "default")) {
      OSSL_LIB_CTX_free(created);
      created = nullptr;
    }
    // Without the legacy provider, files in today's encryptions still open.
    if (created) OSSL_PROVIDER_load(created, "legacy");
    ERR_clear_error();
    return created;
  }();
  return context;
}

// Makes a library context the calling thread's default while in scope: every
// algorithm that PKCS#12 parsing fetches (MAC, PBE ciphers, key decoding)
// then comes from it. Other threads are not affected.
class ThreadDefaultContext {
 public:
  explicit ThreadDefaultContext(OSSL_LIB_CTX* context)
      : previous_(context ? OSSL_LIB_CTX_set0_default(context) : nullptr) {}
  ~ThreadDefaultContext() {
    if (previous_) OSSL_LIB_CTX_set0_default(previous_);
  }
  ThreadDefaultContext(const ThreadDefaultContext&) = delete;
  ThreadDefaultContext& operator=(const ThreadDefaultContext&) = delete;

 private:
  OSSL_LIB_CTX* previous_;
};

struct Pkcs12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};

}  // namespace

const char* pkcs12_failure_text(Pkcs12Status status) {
  switch (status) {
    case Pkcs12Status::undecodable: return "Could not deserialize PKCS12 data";
    case Pkcs12Status::bad_certificate: return "Could not load a certificate of the PKCS12 data";
    default: return "Invalid password or PKCS12 data";
  }
}

Pkcs12Status load_pkcs12(std::string_view der, const std::string& password,
                         Pkcs12Contents& out) {
  const ThreadDefaultContext scope(pkcs12_context());
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS12, Pkcs12Free> p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
  if (!p12) {
    ERR_clear_error();
    return Pkcs12Status::undecodable;
  }
  // A password with a NUL inside cannot be handed to OpenSSL whole; it can
  // only be a wrong one.
  if (std::memchr(password.data(), '\0', password.size()) != nullptr) {
    return Pkcs12Status::unreadable;
  }
  // OpenSSL's parser insists on an integrity MAC, which the format leaves
  // optional. A file without one gets a MAC under the password it is opened
  // with, so that the password is then checked by decrypting alone.
  if (!PKCS12_mac_present(p12.get()) &&
      PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, 1, nullptr) != 1) {
    ERR_clear_error();
    return Pkcs12Status::unreadable;
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* others = nullptr;
  const int parsed = PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &others);
  PkeyPtr parsed_key(key);
  X509Ptr parsed_cert(cert);
  bool certificates_load = parsed == 1 && (!parsed_cert || !certificate_fault(parsed_cert.get()));
  for (int i = 0; certificates_load && i < sk_X509_num(others); ++i) {
    certificates_load = !certificate_fault(sk_X509_value(others, i));
  }
  sk_X509_pop_free(others, X509_free);
  if (parsed != 1) {
    ERR_clear_error();
    return Pkcs12Status::unreadable;
  }
  if (!certificates_load) return Pkcs12Status::bad_certificate;
  out.key = std::move(parsed_key);
  out.cert = std::move(parsed_cert);
  return Pkcs12Status::ok;
}

namespace {

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct SigFree {
  void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};

struct ObjectFree {
  void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};

// OpenSSL's PKCS#1 encoding names SM3 by this identifier (that of SM3 with
// RSA), and so do the signatures of other implementations built on it.
constexpr const char* kSm3DigestInfoOid = "1.2.156.10197.1.504";

// The DER DigestInfo of PKCS#1 (RFC 8017, 9.2): the hash's identifier with
// NULL parameters, then the digest. Empty when it cannot be made.
std::string digest_info(const EVP_MD* md, const unsigned char* digest, unsigned int size) {
  const int nid = EVP_MD_get_type(md);
  std::unique_ptr<ASN1_OBJECT, ObjectFree> oid(nid == NID_sm3 ? OBJ_txt2obj(kSm3DigestInfoOid, 1)
                                                              : OBJ_dup(OBJ_nid2obj(nid)));
  std::unique_ptr<X509_SIG, SigFree> info(X509_SIG_new());
  if (!oid || OBJ_length(oid.get()) == 0 || !info) return {};
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* octets = nullptr;
  X509_SIG_getm(info.get(), &algorithm, &octets);
  if (!X509_ALGOR_set0(algorithm, oid.get(), V_ASN1_NULL, nullptr)) return {};
  oid.release();  // the algorithm holds it now
  if (!ASN1_OCTET_STRING_set(octets, digest, static_cast<int>(size))) return {};
  const int length = i2d_X509_SIG(info.get(), nullptr);
  if (length <= 0) return {};
  std::string der(static_cast<std::size_t>(length), '\0');
  auto* cursor = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509_SIG(info.get(), &cursor);
  return der;
}

}  // namespace

SignStatus sign_pkcs1(EVP_PKEY* key, const char* digest, std::string_view data,
                      std::string& signature, std::string& error) {
  // Hashed here and wrapped in its DigestInfo, then padded and signed as it
  // is: OpenSSL's RSA signature refuses some hashes (SM3) whose PKCS#1
  // encoding is well defined and which other implementations sign with.
  MdPtr md(EVP_MD_fetch(nullptr, digest, nullptr));
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_size = 0;
  if (!md || EVP_Digest(data.data(), data.size(), hash, &hash_size, md.get(), nullptr) != 1) {
    error = take_openssl_error("hashing failed");
    return SignStatus::failed;
  }
  const std::string info = digest_info(md.get(), hash, hash_size);
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t size = 0;
  if (info.empty() || !ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &size, nullptr, 0) != 1) {
    error = take_openssl_error("signing failed");
    return SignStatus::failed;
  }
  signature.assign(size, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                    reinterpret_cast<const unsigned char*>(info.data()), info.size()) != 1) {
    const unsigned long code = ERR_peek_error();
    const bool too_big = ERR_GET_LIB(code) == ERR_LIB_RSA &&
                         (ERR_GET_REASON(code) == RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY ||
                          ERR_GET_REASON(code) == RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE ||
                          ERR_GET_REASON(code) == RSA_R_KEY_SIZE_TOO_SMALL);
    error = take_openssl_error("signing failed");
    signature.clear();
    if (too_big) {
      error = "Digest too big for RSA key";
      return SignStatus::digest_too_big;
    }
    return SignStatus::failed;
  }
  signature.resize(size);
  return SignStatus::ok;
}

}  // namespace velmora::support
