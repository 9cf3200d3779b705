// X.509 certificates as the signing modules read them: one loading rule for
// certificates given as DER and for those inside PKCS#12 files, the public
// key in its normal SubjectPublicKeyInfo form, and the hash named by RSASSA-PSS
// signature parameters. Plain C++: call with the GIL released or held.
#pragma once
#include <string>
#include <string_view>

#include "support/certs/openssl.hpp"

namespace velmora::support {

// Why a DER certificate is refused, or nullptr when it is accepted. OpenSSL
// reads more than the format allows; refused on top of what it rejects:
// - algorithm identifiers (both signature algorithms and the key's) whose
//   parameters do not have the form their algorithm defines: parameters
//   where none are allowed (ECDSA, DSA with SHA-2 or SHA-3, Ed25519, Ed448,
//   X25519, X448), anything but NULL for RSA and the hashes, DSA keys
//   without their domain parameters (inherited from an issuer), RSASSA-PSS
//   parameters that are malformed or spell out a default value;
// - validity times other than YYMMDDHHMMSSZ (UTCTime) or YYYYMMDDHHMMSSZ
//   (GeneralizedTime) naming a real date and time;
// - lengths that DER does not allow, in the parts read here.
const char* certificate_fault(std::string_view der);
const char* certificate_fault(X509* cert);

// One DER certificate that uses all of `der` and passes the rule above;
// null with the reason in `error` otherwise.
X509Ptr load_der_certificate(std::string_view der, std::string& error);

enum class KeyForm {
  ok,
  unsupported,  // a key type or curve that has no normal form here
  invalid,      // key bytes that do not decode
};

// The certificate's public key as PEM SubjectPublicKeyInfo in normal form:
// an RSASSA-PSS key as the plain RSA key it is; an EC key on its named curve
// (explicit parameters only when they are the exact encoding of P-256,
// P-384 or P-521, with or without their seed) with an uncompressed point; an
// EC curve outside the supported set is `unsupported`. Other keys as
// OpenSSL writes them.
KeyForm normal_public_key_pem(X509* cert, std::string& pem, std::string& error);

// The dotted OID of the hash of an RSASSA-PSS signature: the hash field of
// its parameters, SHA-1 ("1.3.14.3.2.26") when the field is left out; empty
// when the algorithm carries no parameters at all.
std::string pss_hash_oid(X509* cert);

}  // namespace velmora::support
