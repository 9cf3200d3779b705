// Small OpenSSL helpers shared by the signing modules: owning pointers,
// error text, base64, whole-file reads and wiping secrets. None of these
// touch Python objects, so they run with the GIL released.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmora::support {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct MdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The reason of the oldest error queued by OpenSSL on this thread (or
// `fallback` when none), and the queue emptied.
std::string take_openssl_error(const char* fallback);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Reads a whole file. Returns 0, or the errno of the failure (EISDIR for a
// directory, as the interpreter's open() reports it).
int read_whole_file(const std::string& path, std::string& out);

// Overwrites a buffer that held secret material before it is released.
void wipe(std::string& secret);

// PEM text of a public key (SubjectPublicKeyInfo) or of an unencrypted
// PKCS#8 private key; empty on failure.
std::string public_key_pem(EVP_PKEY* key);
std::string private_key_pem(EVP_PKEY* key);

}  // namespace velmora::support
