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

// A certificate store (PKCS#12) is a few kilobytes; a file far bigger than
// this is no certificate, and reading it whole would only cost memory.
constexpr std::size_t kMaxCertificateFileSize = 4 << 20;

// Why a file was not read: the errno of the failure and its text.
struct FileFailure {
  int error = 0;
  std::string reason;
  explicit operator bool() const { return error != 0; }
};

// Reads a whole regular file of at most `limit` bytes. Anything else is
// refused without reading from it or waiting on it: a directory (EISDIR, as
// the interpreter's open() reports it), a device such as /dev/zero that never
// ends, a named pipe that would block until a writer comes, a socket (EINVAL,
// "Not a regular file"), or a bigger file (EFBIG).
FileFailure read_regular_file(const std::string& path, std::size_t limit, std::string& out);

// Overwrites a buffer that held secret material before it is released.
void wipe(std::string& secret);

// PEM text of a public key (SubjectPublicKeyInfo) or of an unencrypted
// PKCS#8 private key; empty on failure.
std::string public_key_pem(EVP_PKEY* key);
std::string private_key_pem(EVP_PKEY* key);

}  // namespace velmora::support
