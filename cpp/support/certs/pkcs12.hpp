// PKCS#12 loading and RSASSA-PKCS1-v1_5 signing, shared by the signing
// engine (velmora.sealkit.sealengine) and the order signer
// (velmora.core.sign). Plain C++: call with the GIL released.
#pragma once
#include <string>
#include <string_view>

#include "support/certs/openssl.hpp"

namespace velmora::support {

enum class Pkcs12Status {
  ok,
  undecodable,      // not PKCS#12 data at all
  unreadable,       // wrong password, or damaged contents
  bad_certificate,  // a certificate of the file that the certificate loader refuses
};

// "Could not deserialize PKCS12 data" / "Invalid password or PKCS12 data" /
// "Could not load a certificate of the PKCS12 data".
const char* pkcs12_failure_text(Pkcs12Status status);

// What a PKCS#12 file yields: the private key and the certificate that
// belongs to it. Either may be null (a file of certificates only has no key,
// and then no certificate is taken as the key's own either).
struct Pkcs12Contents {
  PkeyPtr key;
  X509Ptr cert;
};

// Parses DER PKCS#12 data with `password` (an empty password also opens a
// file made without one). Every certificate of the file, the key's own and
// the others, must pass the certificate loader's rule (support/certs/certificates). Legacy encryptions (RC2, RC4, DES) found in older
// certificate files, and files without an integrity MAC, are supported; the
// process's default OpenSSL library context is left unchanged.
Pkcs12Status load_pkcs12(std::string_view der, const std::string& password,
                         Pkcs12Contents& out);

enum class SignStatus {
  ok,
  digest_too_big,  // the key's modulus is too short for this hash
  failed,
};

// RSASSA-PKCS1-v1_5 over `data` hashed with `digest` (an OpenSSL name such
// as "SHA256"). `key` must be an RSA key. On failure `error` holds the reason.
SignStatus sign_pkcs1(EVP_PKEY* key, const char* digest, std::string_view data,
                      std::string& signature, std::string& error);

}  // namespace velmora::support
