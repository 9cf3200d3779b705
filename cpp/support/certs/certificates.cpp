/*
 * Checks a certificate's DER more strictly than OpenSSL's decoder does, and rewrites its public
 * key into one PEM form. load_der_certificate lets OpenSSL parse first, then certificate_fault
 * walks the same bytes with der::Reader and judges both signature algorithms, the validity times
 * and the key's algorithm, in that order. Faults travel as pointers to static text, so nobody
 * frees them, and nullptr means accepted. normal_public_key_pem and pss_hash_oid take an already
 * parsed X509 and do not run these checks themselves. Apart from OpenSSL's error queue, the only
 * state kept between calls is the table of explicit curve encodings, built on first use.
 */
#include "support/certs/certificates.hpp"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <vector>

#include "support/certs/der.hpp"

namespace velmora::support {

namespace {

namespace d = der;

// ------------------------------------------------------------ algorithm identifiers

enum class Params {
  absent,          // none allowed
  absent_or_null,  // none, or NULL
  ec_curve,        // required: a named curve, NULL (implicit) or explicit parameters
  dss,             // required: SEQUENCE { p, q, g }
  rsa_pss,         // none, or RSASSA-PSS-params
  dh_x942,         // required: SEQUENCE { p, g, q, j OPTIONAL, validation OPTIONAL }
  dh_pkcs3,        // required: SEQUENCE { p, g, privateValueLength OPTIONAL }
};

struct AlgorithmRule {
  const char* oid;
  Params params;
};

// Algorithms whose parameters have a defined form. Parameters of any other
// algorithm are one value of any kind, or none.
constexpr AlgorithmRule kAlgorithmRules[] = {
    // hashes (inside RSASSA-PSS parameters)
    {"1.3.14.3.2.26", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.4", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.1", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.2", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.3", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.7", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.8", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.9", Params::absent_or_null},
    {"2.16.840.1.101.3.4.2.10", Params::absent_or_null},
    // keys
    {"1.2.840.113549.1.1.1", Params::absent_or_null},  // rsaEncryption
    {"1.2.840.113549.1.1.10", Params::rsa_pss},
    {"1.2.840.10045.2.1", Params::ec_curve},
    {"1.2.840.10040.4.1", Params::dss},
    {"1.2.840.10046.2.1", Params::dh_x942},
    {"1.2.840.113549.1.3.1", Params::dh_pkcs3},
    {"1.3.101.110", Params::absent},  // X25519
    {"1.3.101.111", Params::absent},  // X448
    {"1.3.101.112", Params::absent},  // Ed25519
    {"1.3.101.113", Params::absent},  // Ed448
    // RSA signatures with SHA-1, SHA-2 and SHA-3
    {"1.2.840.113549.1.1.5", Params::absent_or_null},
    {"1.3.14.3.2.29", Params::absent_or_null},
    {"1.2.840.113549.1.1.14", Params::absent_or_null},
    {"1.2.840.113549.1.1.11", Params::absent_or_null},
    {"1.2.840.113549.1.1.12", Params::absent_or_null},
    {"1.2.840.113549.1.1.13", Params::absent_or_null},
    {"2.16.840.1.101.3.4.3.13", Params::absent_or_null},
    {"2.16.840.1.101.3.4.3.14", Params::absent_or_null},
    {"2.16.840.1.101.3.4.3.15", Params::absent_or_null},
    {"2.16.840.1.101.3.4.3.16", Params::absent_or_null},
    // ECDSA with SHA-2 and SHA-3
    {"1.2.840.10045.4.3.1", Params::absent},
    {"1.2.840.10045.4.3.2", Params::absent},
    {"1.2.840.10045.4.3.3", Params::absent},
    {"1.2.840.10045.4.3.4", Params::absent},
    {"2.16.840.1.101.3.4.3.9", Params::absent},
    {"2.16.840.1.101.3.4.3.10", Params::absent},
    {"2.16.840.1.101.3.4.3.11", Params::absent},
    {"2.16.840.1.101.3.4.3.12", Params::absent},
    // DSA with SHA-2
    {"2.16.840.1.101.3.4.3.1", Params::absent},
    {"2.16.840.1.101.3.4.3.2", Params::absent},
    {"2.16.840.1.101.3.4.3.3", Params::absent},
    {"2.16.840.1.101.3.4.3.4", Params::absent},
};

// The DEFAULT values of RSASSA-PSS-params, which DER leaves out: SHA-1 (with
// NULL parameters), MGF1 over SHA-1 and a salt of 20 bytes.
constexpr std::string_view kPssDefaultHash{"\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00", 11};
// The length is passed explicitly because the bytes end in a zero, where a string_view made from
// the pointer alone would stop and lose it.
constexpr std::string_view kPssDefaultMaskGen{
    "\x30\x16\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x08"
    "\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00",
    24};
constexpr long long kPssDefaultSalt = 20;

// Nesting allowed for algorithm identifiers inside algorithm parameters.
constexpr int kMaxAlgorithmDepth = 4;

const char* const kMalformed = "malformed certificate";
const char* const kBadParameters = "algorithm parameters of the wrong form";

// When `known` comes back false the returned rule is only a filler, so the caller has to test
// `known` before using it.
Params rule_for(const std::string& oid, bool& known) {
  for (const auto& rule : kAlgorithmRules) {
    if (oid == rule.oid) {
      known = true;
      return rule.params;
    }
  }
  known = false;
  return Params::absent_or_null;
}

// The content must be empty too: a NULL tag with a content byte behind it does not count as NULL.
bool is_null(const d::Value& value) { return value.tag == d::kNull && value.content.empty(); }

// A SEQUENCE of unsigned INTEGERs: `required` of them, then up to
// `optional` more.
bool unsigned_integers(std::string_view content, int required, int optional) {
  d::Reader reader(content);
  d::Value value;
  int count = 0;
  while (reader.next_if(d::kInteger, value)) {
    if (!d::is_unsigned_integer(value.content)) return false;
    ++count;
  }
  // The loop stops at the first value that is not an INTEGER, so done() is what refuses foreign or
  // unreadable values behind the numbers. With required 3 and optional 0, exactly three integers
  // pass; two or four fail.
  return reader.done() && count >= required && count <= required + optional;
}

// Declared ahead because the checks are mutually recursive: RSASSA-PSS parameters contain
// algorithm identifiers, which are judged by this same function.
const char* algorithm_fault(const d::Value& algorithm, int depth);

// One AlgorithmIdentifier as the whole content of an [n] EXPLICIT field.
const char* explicit_algorithm_fault(std::string_view content, int depth, d::Value& algorithm) {
  // `algorithm` is handed back so that the caller can compare its whole encoding with a default
  // value.
  d::Reader reader(content);
  if (!reader.next_if(d::kSequence, algorithm) || !reader.done()) return kBadParameters;
  return algorithm_fault(algorithm, depth);
}

// Each field is optional but must come in tag order. next_if consumes nothing when the tag
// differs, so a repeated or misplaced field stays unread and makes the done() test at the end
// fail.
const char* pss_parameters_fault(std::string_view content, int depth) {
  d::Reader reader(content);
  d::Value field, inner;
  if (reader.next_if(d::context(0), field)) {
    if (const char* fault = explicit_algorithm_fault(field.content, depth, inner)) return fault;
    // `whole` includes tag and length, as the constant does; comparing `content` would never
    // match.
    if (inner.whole == kPssDefaultHash) return kBadParameters;
  }
  if (reader.next_if(d::context(1), field)) {
    d::Reader outer(field.content);
    d::Value mask_gen, oid, hash;
    if (!outer.next_if(d::kSequence, mask_gen) || !outer.done()) return kBadParameters;
    d::Reader parts(mask_gen.content);
    // The mask generator's own identifier only has to decode, it is not limited to MGF1. Its
    // parameter must be exactly one algorithm identifier, which is then judged like any other.
    if (!parts.next_if(d::kObject, oid) || d::dotted_oid(oid.content).empty()) return kBadParameters;
    if (!parts.next_if(d::kSequence, hash) || !parts.done()) return kBadParameters;
    if (const char* fault = algorithm_fault(hash, depth)) return fault;
    if (mask_gen.whole == kPssDefaultMaskGen) return kBadParameters;
  }
  if (reader.next_if(d::context(2), field)) {
    d::Reader salt(field.content);
    // A missing, malformed or oversized salt length all become -1. The accepted range is 0 to
    // 65535 without the default: content 0x20 gives 32 and passes, content 0x14 gives 20 and is
    // refused because DER would have left it out.
    const long long length = salt.next_if(d::kInteger, inner) && salt.done()
                                 ? d::small_unsigned(inner.content, 0xFFFF)
                                 : -1;
    if (length < 0 || length == kPssDefaultSalt) return kBadParameters;
  }
  if (reader.next_if(d::context(3), field)) {
    d::Reader trailer(field.content);
    if (!trailer.next_if(d::kInteger, inner) || !trailer.done() ||
        d::small_unsigned(inner.content, 0xFF) < 0) {
      return kBadParameters;
    }
  }
  return reader.done() ? nullptr : kBadParameters;
}

// Returns kMalformed when the identifier itself cannot be read, and kBadParameters when it can but
// its parameters break the rule for that algorithm.
const char* algorithm_fault(const d::Value& algorithm, int depth) {
  // Depth starts at 0 and grows by one for each RSASSA-PSS parameter set entered. A hash field may
  // itself name RSASSA-PSS, so without this bound the input would decide how deep the recursion
  // goes; depth 5 is refused.
  if (depth > kMaxAlgorithmDepth) return kBadParameters;
  d::Reader reader(algorithm.content);
  d::Value oid, params;
  if (!reader.next_if(d::kObject, oid)) return kMalformed;
  const std::string dotted = d::dotted_oid(oid.content);
  if (dotted.empty()) return kMalformed;
  // next() also returns false for a value it cannot read, but then the bytes stay in the reader
  // and done() fails. Past that test, `present` being false means there really are no parameters.
  const bool present = reader.next(params);
  if (!reader.done()) return kMalformed;
  bool known = false;
  const Params rule = rule_for(dotted, known);
  // An algorithm outside the table passes whatever its single parameter value is.
  if (!known) return nullptr;
  switch (rule) {
    case Params::absent:
      return present ? kBadParameters : nullptr;
    case Params::absent_or_null:
      return present && !is_null(params) ? kBadParameters : nullptr;
    case Params::ec_curve:
      if (!present) return kBadParameters;
      // Only the outer form is judged here. NULL and any SEQUENCE pass, and ec_key_pem later
      // decides whether they lead to a curve it can name; NULL ends there as unsupported.
      if (params.tag == d::kObject) return d::dotted_oid(params.content).empty() ? kBadParameters : nullptr;
      return is_null(params) || params.tag == d::kSequence ? nullptr : kBadParameters;
    case Params::dss:
      return present && params.tag == d::kSequence && unsigned_integers(params.content, 3, 0)
                 ? nullptr
                 : kBadParameters;
    case Params::rsa_pss:
      if (!present) return nullptr;
      return params.tag == d::kSequence ? pss_parameters_fault(params.content, depth + 1) : kBadParameters;
    case Params::dh_x942: {
      if (!present || params.tag != d::kSequence) return kBadParameters;
      d::Reader fields(params.content);
      d::Value value;
      int integers = 0;
      while (fields.next_if(d::kInteger, value)) {
        if (!d::is_unsigned_integer(value.content)) return kBadParameters;
        ++integers;
      }
      // The result is ignored because this field is optional; if something else or something
      // unreadable stands here, done() fails on the next line. The optional j is what allows a
      // fourth integer.
      fields.next_if(d::kSequence, value);  // validation parameters
      return fields.done() && integers >= 3 && integers <= 4 ? nullptr : kBadParameters;
    }
    case Params::dh_pkcs3: {
      if (!present || params.tag != d::kSequence) return kBadParameters;
      d::Reader fields(params.content);
      d::Value value;
      for (int i = 0; i < 2; ++i) {
        if (!fields.next_if(d::kInteger, value) || !d::is_unsigned_integer(value.content)) {
          return kBadParameters;
        }
      }
      // The optional length must fit in 32 bits. Any value that is not an INTEGER is left unread
      // and is caught by done().
      if (fields.next_if(d::kInteger, value) && d::small_unsigned(value.content, 0xFFFFFFFF) < 0) {
        return kBadParameters;
      }
      return fields.done() ? nullptr : kBadParameters;
    }
  }
  return nullptr;
}

// ------------------------------------------------------------ validity times

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must already be 1 to 12, since it indexes the table directly. February has 29 days in
// 2000 and 2024 but 28 in 1900 and 2023.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// `count` decimal digits at `text`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  // There is no bounds check, so the caller must have made sure that `at + count` lies within
  // `text`. Signs and spaces are refused like any other non-digit.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// UTCTime YYMMDDHHMMSSZ (years 1950 to 2049) or GeneralizedTime
// YYYYMMDDHHMMSSZ: seconds present, no fraction, no offset but Z.
bool valid_time(const d::Value& value) {
  std::size_t year_digits;
  if (value.tag == d::kUtcTime) {
    year_digits = 2;
  } else if (value.tag == d::kGeneralizedTime) {
    year_digits = 4;
  } else {
    return false;
  }
  const std::string_view text = value.content;
  // The 11 is ten digits for month to second plus the Z, giving 13 characters for UTCTime and 15
  // for GeneralizedTime. This test must precede the digits() calls, which rely on the length.
  if (text.size() != year_digits + 11 || text.back() != 'Z') return false;
  int year = digits(text, 0, year_digits);
  if (year < 0) return false;
  // 49 becomes 2049 and 50 becomes 1950. The year is used afterwards only to find the length of
  // February.
  if (year_digits == 2) year += year < 50 ? 2000 : 1900;
  const std::size_t at = year_digits;
  const int month = digits(text, at, 2);
  const int day = digits(text, at + 2, 2);
  const int hour = digits(text, at + 4, 2);
  const int minute = digits(text, at + 6, 2);
  const int second = digits(text, at + 8, 2);
  // A -1 from digits() fails the lower bound of its field. The month is tested before
  // days_in_month runs, because && stops early; reordering these would index outside the day
  // table. Second 60 is refused, so leap seconds do not pass.
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month) && hour >= 0 &&
         hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// ------------------------------------------------------------ public keys

constexpr const char* kExplicitCurveText =
    "ECDSA keys with explicit parameters are only supported when they map to secp256r1, "
    "secp384r1, or secp521r1. No custom curves are supported.";

// Named curves that have a normal form here.
constexpr int kNamedCurves[] = {
    NID_X9_62_prime192v1, NID_secp224r1,       NID_X9_62_prime256v1,
    NID_secp384r1,        NID_secp521r1,       NID_secp256k1,
    NID_brainpoolP256r1,  NID_brainpoolP384r1, NID_brainpoolP512r1,
};

struct GroupFree {
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;

// OpenSSL allocates the buffer because `out` starts as null; it is copied into the string and then
// released here. The result is empty when encoding fails.
std::string group_parameters_der(const EC_GROUP* group) {
  unsigned char* out = nullptr;
  const int size = i2d_ECPKParameters(group, &out);
  std::string der = size > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(size))
                             : std::string();
  OPENSSL_free(out);
  return der;
}

struct ExplicitCurve {
  int nid;
  std::string with_seed;
  std::string without_seed;
};

// The explicit encodings of the three curves that map to their names: as
// OpenSSL writes them (version 1, uncompressed generator, cofactor), with
// the standard seed or without one.
const std::vector<ExplicitCurve>& explicit_curves() {
  // A function-local static is initialised once even when several threads arrive together, and is
  // only read afterwards. A curve that this OpenSSL cannot create is skipped, so its explicit form
  // is then reported as unsupported.
  static const std::vector<ExplicitCurve> curves = [] {
    std::vector<ExplicitCurve> made;
    for (const int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
      GroupPtr group(EC_GROUP_new_by_curve_name(nid));
      if (!group) continue;
      // Without this flag the group would be encoded as its curve name, and no explicit parameters
      // could match it.
      EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_EXPLICIT_CURVE);
      EC_GROUP_set_point_conversion_form(group.get(), POINT_CONVERSION_UNCOMPRESSED);
      ExplicitCurve curve{nid, group_parameters_der(group.get()), {}};
      // The encoding with the seed is taken just above, before the seed is removed; swapping the
      // two steps would make both strings the same.
      EC_GROUP_set_seed(group.get(), nullptr, 0);
      curve.without_seed = group_parameters_der(group.get());
      made.push_back(std::move(curve));
    }
    // Failures above are tolerated, so their entries must not stay queued for a later
    // take_openssl_error to report as its own reason.
    ERR_clear_error();
    return made;
  }();
  return curves;
}

// The match is byte for byte. Parameters that describe the same curve differently, for example
// with a compressed generator, give NID_undef.
int explicit_curve_nid(std::string_view parameters) {
  for (const auto& curve : explicit_curves()) {
    if (parameters == curve.with_seed || parameters == curve.without_seed) return curve.nid;
  }
  return NID_undef;
}

bool named_curve_supported(int nid) {
  for (const int known : kNamedCurves) {
    if (nid == known) return true;
  }
  return false;
}

// Gives the complete OBJECT IDENTIFIER value with tag and length, ready to be joined into an
// algorithm identifier.
std::string object_der(int nid) {
  const ASN1_OBJECT* object = OBJ_nid2obj(nid);
  unsigned char* out = nullptr;
  const int size = object ? i2d_ASN1_OBJECT(object, &out) : 0;
  std::string der = size > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(size))
                             : std::string();
  OPENSSL_free(out);
  return der;
}

std::string dotted_text(const ASN1_OBJECT* object) {
  char text[128];
  // The last argument asks for the numeric form even when OpenSSL knows a name for the object.
  return OBJ_obj2txt(text, sizeof text, object, 1) > 0 ? std::string(text) : std::string("?");
}

// `algorithm_content` is the already encoded identifier followed by its parameters, without the
// SEQUENCE around them, which is added here.
std::string spki_der(std::string_view algorithm_content, std::string_view key_bytes) {
  std::string bits(1, '\0');  // no unused bits
  bits.append(key_bytes);
  return d::encode(d::kSequence, d::encode(d::kSequence, algorithm_content) + d::encode(d::kBitString, bits));
}

KeyForm pem_of_key(EVP_PKEY* key, std::string& pem, std::string& error) {
  // `key` is borrowed and may be null; null and a key that cannot be written both end as an empty
  // text and so as `invalid`.
  pem = key ? public_key_pem(key) : std::string();
  if (pem.empty()) {
    error = take_openssl_error("unsupported public key");
    return KeyForm::invalid;
  }
  return KeyForm::ok;
}

// Wraps the given bytes in PEM without decoding them, so the output holds exactly the encoding
// that the caller built.
KeyForm pem_of_spki(const std::string& spki, std::string& pem, std::string& error) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio(bio.get(), "PUBLIC KEY", "", reinterpret_cast<const unsigned char*>(spki.data()),
                            static_cast<long>(spki.size())) <= 0) {
    error = take_openssl_error("cannot write the public key");
    return KeyForm::invalid;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own memory, so it has to be copied before `bio` is destroyed on
  // return.
  pem.assign(data, size > 0 ? static_cast<std::size_t>(size) : 0);
  return KeyForm::ok;
}

// An RSASSA-PSS key is an RSA key restricted to one use; its key bytes are
// the RSA public key, read and written again under the plain RSA identifier.
KeyForm rsa_pss_key_pem(std::string_view key_bytes, std::string& pem, std::string& error) {
  // The restrictions in the RSASSA-PSS parameters are dropped: the new identifier carries NULL.
  // Its length of 2 is explicit because the second byte is zero.
  const std::string spki = spki_der(object_der(NID_rsaEncryption) + std::string("\x05\x00", 2), key_bytes);
  const auto* cursor = reinterpret_cast<const unsigned char*>(spki.data());
  PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())));
  if (!key) {
    error = take_openssl_error("Invalid RSA public key");
    return KeyForm::invalid;
  }
  return pem_of_key(key.get(), pem, error);
}

// The curve is settled before the key bytes are looked at, so a broken point on a curve outside
// the list is reported as `unsupported`, not `invalid`.
KeyForm ec_key_pem(const X509_ALGOR* algorithm, std::string_view key_bytes, std::string& pem,
                   std::string& error) {
  int type = V_ASN1_UNDEF;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, algorithm);
  int nid = NID_undef;
  if (type == V_ASN1_OBJECT) {
    const auto* curve = static_cast<const ASN1_OBJECT*>(value);
    nid = OBJ_obj2nid(curve);
    if (!named_curve_supported(nid)) {
      error = "Curve " + dotted_text(curve) + " is not supported";
      return KeyForm::unsupported;
    }
  } else if (type == V_ASN1_SEQUENCE) {
    // OpenSSL keeps a SEQUENCE parameter as its whole encoding.
    const auto* parameters = static_cast<const ASN1_STRING*>(value);
    // An unrecognised encoding leaves NID_undef, as do NULL and absent parameters, and all of them
    // meet the same refusal below.
    nid = explicit_curve_nid({reinterpret_cast<const char*>(ASN1_STRING_get0_data(parameters)),
                              static_cast<std::size_t>(ASN1_STRING_length(parameters))});
  }
  if (nid == NID_undef) {
    error = kExplicitCurveText;
    return KeyForm::unsupported;
  }
  GroupPtr group(EC_GROUP_new_by_curve_name(nid));
  PointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
  // Room for the format byte and two coordinates on the largest listed curve: 521 bits round up to
  // 66 bytes, so 1 + 2 * 66 = 133.
  unsigned char uncompressed[1 + 2 * 66];
  std::size_t size = 0;
  // Decoding also refuses a point that is not on the curve. Writing it back uncompressed gives
  // equal keys equal bytes: a compressed P-256 point of 33 bytes comes out as 65.
  if (!point ||
      EC_POINT_oct2point(group.get(), point.get(), reinterpret_cast<const unsigned char*>(key_bytes.data()),
                         key_bytes.size(), nullptr) != 1 ||
      (size = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, uncompressed,
                                 sizeof uncompressed, nullptr)) == 0) {
    error = take_openssl_error("Invalid EC key");
    return KeyForm::invalid;
  }
  // The parameters are always the curve's name here, even when the certificate spelled them out.
  const std::string spki = spki_der(object_der(NID_X9_62_id_ecPublicKey) + object_der(nid),
                                    {reinterpret_cast<const char*>(uncompressed), size});
  return pem_of_spki(spki, pem, error);
}

}  // namespace

// The values read below are views into `der`, which must stay alive during the call. The structure
// is walked before any algorithm or time is judged, so a broken layout is reported first.
const char* certificate_fault(std::string_view der) {
  d::Reader top(der);
  d::Value certificate, tbs, outer_algorithm, signature;
  if (!top.next_if(d::kSequence, certificate) || !top.done()) return "not one DER certificate";
  d::Reader parts(certificate.content);
  if (!parts.next_if(d::kSequence, tbs) || !parts.next_if(d::kSequence, outer_algorithm) ||
      !parts.next_if(d::kBitString, signature) || !parts.done()) {
    return kMalformed;
  }
  d::Reader fields(tbs.content);
  d::Value value, inner_algorithm, validity, key_info;
  // The version is optional, so a missing one is no fault; its content is not examined here.
  fields.next_if(d::context(0), value);  // version
  // `value` is overwritten by fields of which only tag and length matter here: serial number,
  // issuer and subject. The others are kept for the checks below.
  if (!fields.next_if(d::kInteger, value) || !fields.next_if(d::kSequence, inner_algorithm) ||
      !fields.next_if(d::kSequence, value) /* issuer */ || !fields.next_if(d::kSequence, validity) ||
      !fields.next_if(d::kSequence, value) /* subject */ || !fields.next_if(d::kSequence, key_info)) {
    return kMalformed;
  }
  // For these trailing fields only the outer header is checked; neither their tags nor their
  // contents are.
  while (!fields.done()) {  // unique identifiers, extensions
    if (!fields.next(value)) return kMalformed;
  }
  if (const char* fault = algorithm_fault(inner_algorithm, 0)) return fault;
  if (const char* fault = algorithm_fault(outer_algorithm, 0)) return fault;

  d::Reader times(validity.content);
  d::Value not_before, not_after;
  // next() is used rather than next_if because either time type may appear, and the two may
  // differ; valid_time looks at the tag.
  if (!times.next(not_before) || !times.next(not_after) || !times.done() || !valid_time(not_before) ||
      !valid_time(not_after)) {
    return "invalid certificate time";
  }

  d::Reader key_parts(key_info.content);
  d::Value key_algorithm, key_bits;
  if (!key_parts.next_if(d::kSequence, key_algorithm) || !key_parts.next_if(d::kBitString, key_bits) ||
      !key_parts.done()) {
    return kMalformed;
  }
  // The key bits themselves are not decoded here; that happens when normal_public_key_pem is
  // called.
  return algorithm_fault(key_algorithm, 0);
}

// Encodes the certificate back to DER and judges those bytes. The buffer can be freed before
// returning because a fault never points into it.
const char* certificate_fault(X509* cert) {
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert, &out);
  if (size <= 0) {
    ERR_clear_error();
    return kMalformed;
  }
  const char* fault = certificate_fault({reinterpret_cast<char*>(out), static_cast<std::size_t>(size)});
  OPENSSL_free(out);
  return fault;
}

X509Ptr load_der_certificate(std::string_view der, std::string& error) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = cursor + der.size();
  X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  // d2i_X509 moves `cursor` past what it read, so a difference from `end` means trailing bytes.
  // The stricter check runs only when OpenSSL has accepted the whole input.
  const char* fault = !cert || cursor != end ? "not one DER certificate" : certificate_fault(der);
  if (fault) {
    error = std::string("error parsing asn1 value: ") + fault;
    return nullptr;
  }
  return cert;
}

KeyForm normal_public_key_pem(X509* cert, std::string& pem, std::string& error) {
  ASN1_OBJECT* key_type = nullptr;
  const unsigned char* bytes = nullptr;
  int size = 0;
  X509_ALGOR* algorithm = nullptr;
  // The pointers received here belong to `cert` and must not be freed; they are valid only as long
  // as it is.
  if (X509_PUBKEY_get0_param(&key_type, &bytes, &size, &algorithm, X509_get_X509_PUBKEY(cert)) != 1) {
    error = take_openssl_error("no public key");
    return KeyForm::invalid;
  }
  const std::string_view key_bytes(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  switch (OBJ_obj2nid(key_type)) {
    case NID_rsassaPss:
      return rsa_pss_key_pem(key_bytes, pem, error);
    case NID_X9_62_id_ecPublicKey:
      return ec_key_pem(algorithm, key_bytes, pem, error);
    default:
      // Plain RSA keys take this path too. A key that OpenSSL cannot decode arrives as null, which
      // pem_of_key turns into `invalid`.
      return pem_of_key(X509_get0_pubkey(cert), pem, error);
  }
}

// The signature's algorithm identifier is not tested, so this is meaningful only once the caller
// knows that it is RSASSA-PSS.
std::string pss_hash_oid(X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(&signature, &algorithm, cert);
  int type = V_ASN1_UNDEF;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, algorithm);
  if (type != V_ASN1_SEQUENCE) return {};
  // The whole encoding of RSASSA-PSS-params, checked when it was loaded.
  const auto* encoded = static_cast<const ASN1_STRING*>(value);
  d::Reader whole({reinterpret_cast<const char*>(ASN1_STRING_get0_data(encoded)),
                   static_cast<std::size_t>(ASN1_STRING_length(encoded))});
  d::Value parameters, field, hash, oid;
  if (!whole.next_if(d::kSequence, parameters)) return {};
  d::Reader fields(parameters.content);
  // Parameters that are present but omit the hash field mean SHA-1, unlike absent parameters,
  // which returned empty above.
  if (!fields.next_if(d::context(0), field)) return "1.3.14.3.2.26";
  d::Reader hash_field(field.content);
  if (!hash_field.next_if(d::kSequence, hash)) return {};
  d::Reader hash_parts(hash.content);
  return hash_parts.next_if(d::kObject, oid) ? d::dotted_oid(oid.content) : std::string();
}

}  // namespace velmora::support
