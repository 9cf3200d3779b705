#include "support/pkcs12.hpp"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstring>

#include "support/certificates.hpp"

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
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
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

SignStatus sign_pkcs1(EVP_PKEY* key, const char* digest, std::string_view data,
                      std::string& signature, std::string& error) {
  MdPtr md(EVP_MD_fetch(nullptr, digest, nullptr));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  std::size_t size = 0;
  if (!md || !ctx || EVP_DigestSignInit(ctx.get(), &pctx, md.get(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, nullptr, 0) != 1) {
    error = take_openssl_error("signing failed");
    return SignStatus::failed;
  }
  signature.assign(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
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
