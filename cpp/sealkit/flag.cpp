// Flag: named option flags, object types, algorithm identifiers and
// certificate bit masks for scripts. Nothing in the package reads them.
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// Each name points at a string literal, so the tables hold plain constants and no Python object
// exists until the module body runs.
struct Named {
  const char* name;
  long long value;
};

// Literal values, in the order of definition; the two combined values are
// inserted where they belong by the caller.
constexpr Named kBeforeVerifyFull[] = {
    {"QZ_FLAG_VERIFY_CRL", 2},
    {"QZ_FLAG_CERT_NOATTACH", 256},
    {"QZ_FLAG_CERT_ATTACHALL", 512},
    {"QZ_FLAG_ADD_SIGNINGTIME", 1024},
    {"QZ_FLAG_VERIFY_CONTENT_ONLY", 0},
    {"QZ_FLAG_VERIFY_CERTCHAIN", 1},
};

// QZ_FLAG_DATA_APPEND_NULL and QZ_FLAG_DETACHMSG have to stay in this table or an earlier one,
// because the combined value that follows it is computed from them.
constexpr Named kBeforeCompatible[] = {
    {"QZ_FLAG_NO_PADDING", 16},
    {"QZ_FLAG_RSA_PKCS1_PADDING", 32},
    {"QZ_FLAG_RSA_PKCS1_OAEP_PADDING", 64},
    {"QZ_FLAG_RSA_PKCS1_PSS_PADDING", 128},
    {"QZ_FLAG_ENABLE_EMPTY_PASSWORD", 4096},
    {"QZ_FLAG_BASE64_ENCODE", 4096},
    {"QZ_FLAG_BASE64_DECODE", 8192},
    {"QZ_FLAG_DETACHMSG", 16384},
    {"QZ_FLAG_DATA_APPEND_NULL", 262144},
};

// Numbers are not unique across the tables or within this one: 524288 is both
// QZ_FLAG_SUBJECT_PARTIALMATCH and QZ_FLAG_SUBJECT_ORGANIZATIONAL_UNIT_NAME. A value therefore
// cannot be turned back into a single name.
constexpr Named kBeforeHashTexts[] = {
    {"QZ_FLAG_SUBJECT_PARTIALMATCH", 524288},
    {"QZ_FLAG_VERIFY_DISABLED", 33554432},
    {"QZ_FLAG_DOUNICODE", 1048576},
    {"QZ_FLAG_HEX_ENCODE", 16777216},
    {"QZ_FLAG_SUBJECT_COMMON_NAME", 65536},
    {"QZ_FLAG_SUBJECT_RSA_EMAILADDR", 131072},
    {"QZ_FLAG_SUBJECT_ORGANIZATION_NAME", 262144},
    {"QZ_FLAG_SUBJECT_ORGANIZATIONAL_UNIT_NAME", 524288},
    {"QZ_FLAG_SUBJECT_COUNTRY_NAME", 1048576},
    {"QZ_FLAG_SUBJECT_DEVICE_SERIAL_NUMBER", 2097152},
    {"QZ_FLAG_SELCERT_CHECKVALID", 16},
    {"QZ_TYPE_CERTIFICATE", 1},
    {"QZ_TYPE_CERTREQUEST", 2},
    {"QZ_TYPE_CRL", 3},
    {"QZ_TYPE_PKCS7", 4},
    {"QZ_TYPE_SIGNERINFO", 5},
    {"QZ_TYPE_PRIVATEKEY", 6},
    {"QZ_TYPE_PUBLICKEY", 7},
    {"QZ_TYPE_STORE", 8},
    {"QZ_TYPE_HASH", 9},
    {"QZ_TYPE_SYMKEY", 10},
    {"QZ_TYPE_PKCS12", 11},
    {"QZ_TYPE_PKCS8", 12},
    {"QZ_TYPE_PKCS8INFO", 13},
    {"QZ_TYPE_HMAC", 14},
    {"QZ_ALGOR_DES", 1},
    {"QZ_ALGOR_3DES", 2},
    {"QZ_ALGOR_IDEA", 3},
    {"QZ_ALGOR_RC4", 4},
    {"QZ_ALGOR_AES_128", 5},
    {"QZ_ALGOR_AES_192", 6},
    {"QZ_ALGOR_AES_256", 7},
};

// These members are texts, which Named cannot hold, so they have a table and a loop of their own.
// value_of must not be asked for one of them, since its cast to an integer would throw.
constexpr const char* kHashTexts[][2] = {
    {"QZ_ALGOR_MD5", "MD5"},       {"QZ_ALGOR_SHA1", "SHA1"},
    {"QZ_ALGOR_SHA224", "SHA224"}, {"QZ_ALGOR_SHA256", "SHA256"},
    {"QZ_ALGOR_SHA384", "SHA384"}, {"QZ_ALGOR_SHA512", "SHA512"},
};

// The QZ_KU_ masks fall from 128 to 1 and then jump to 32768 because X.509 numbers key-usage bits
// from the top of each byte: the first eight fill the low byte, and the ninth is the top bit of
// the second byte, 0x80 << 8 = 32768. The QZ_TYPE_ rows are consecutive codes, not masks, so they
// must not be combined with |.
constexpr Named kAfterHashTexts[] = {
    {"QZ_ALGOR_SHA224_SHA1", 7},
    {"QZ_ALGOR_SHA256_SHA1", 8},
    {"QZ_ALGOR_SHA384_SHA1", 9},
    {"QZ_ALGOR_SHA512_SHA1", 10},
    {"QZ_ALGOR_SM3", 11},
    {"QZ_FLAG_MODE_ECB", 16},
    {"QZ_FLAG_MODE_CBC", 32},
    {"QZ_FLAG_MODE_CBC_PAD", 64},
    {"QZ_FLAG_MODE_GCM", 128},
    {"QZ_FLAG_MODE_CTR", 256},
    {"QZ_FLAG_DOHASH", 65536},
    {"QZ_FLAG_NOHASHOID", 131072},
    {"QZ_FLAG_PKCS5_PBKDF1", 256},
    {"QZ_FLAG_PKCS5_PBKDF2", 512},
    {"QZ_KU_DIGITAL_SIGNATURE", 128},
    {"QZ_KU_NON_REPUDIATION", 64},
    {"QZ_KU_KEY_ENCIPHERMENT", 32},
    {"QZ_KU_DATA_ENCIPHERMENT", 16},
    {"QZ_KU_KEY_AGREEMENT", 8},
    {"QZ_KU_KEY_CERT_SIGN", 4},
    {"QZ_KU_CRL_SIGN", 2},
    {"QZ_KU_ENCIPHER_ONLY", 1},
    {"QZ_KU_DECIPHER_ONLY", 32768},
    {"QZ_XKU_SSL_SERVER_AUTH", 1},
    {"QZ_XKU_SSL_CLIENT_AUTH", 2},
    {"QZ_XKU_EMAIL_PROTECTION", 4},
    {"QZ_XKU_CODE_SIGN", 8},
    {"QZ_XKU_MS_SGC", 16},
    {"QZ_XKU_NS_SGC", 32},
    {"QZ_XKU_MS_SCARD_LOGON", 64},
    {"QZ_XKU_TIME_STAMP", 128},
    {"QZ_XKU_MS_CODE_IND", 256},
    {"QZ_XKU_MS_CODE_COM", 512},
    {"QZ_XKU_MS_CTL_SIGN", 1024},
    {"QZ_XKU_MS_EFS", 2048},
    {"QZ_XKU_DELTA_CRL", 4096},
    {"QZ_XKU_CRL_REASON", 8192},
    {"QZ_XKU_INVALIDITY_DATE", 16384},
    {"QZ_XKU_SXNET", 32768},
    {"QZ_NS_CERTTYPE_SSLCLIENT", 128},
    {"QZ_NS_CERTTYPE_SSLSERVER", 64},
    {"QZ_NS_CERTTYPE_SMIME", 32},
    {"QZ_NS_CERTTYPE_OBJSIGN", 16},
    {"QZ_NS_CERTTYPE_SSLCA", 4},
    {"QZ_NS_CERTTYPE_SMIMECA", 2},
    {"QZ_NS_CERTTYPE_OBJSIGNCA", 1},
    {"QZ_TYPE_OCSPREQUEST", 100},
    {"QZ_TYPE_OCSPRESPONSE", 101},
    {"QZ_TYPE_X509EXT_CRLDP", 1},
    {"QZ_TYPE_X509EXT_CERTPOLICIES", 2},
    {"QZ_TYPE_X509EXT_AIA", 3},
    {"QZ_TYPE_X509EXT_AKI", 4},
    {"QZ_TYPE_X509EXT_SKI", 5},
    {"QZ_TYPE_X509EXT_BASICCONTRAINTS", 6},
    {"QZ_TYPE_X509EXT_KEYUSAGE", 7},
    {"QZ_TYPE_X509EXT_SUBJECTALTNAME", 8},
    {"QZ_TYPE_X509EXT_SUBJECTALTNAME_UPN", 9},
    {"QZ_TYPE_X509EXT_APPLEPAY_MERCHANTID", 10},
    {"QZ_TYPE_CRLEXT_AKI", 1},
    {"QZ_TYPE_CRLEXT_ISSUERALTNAME", 2},
    {"QZ_TYPE_CRLEXT_CRLNUMBER", 3},
};

using Members = std::vector<std::pair<std::string, py::object>>;

// N is deduced from the array itself, so a table can grow or shrink without a separate count to
// keep in step.
template <std::size_t N>
void append(Members& members, const Named (&rows)[N]) {
  // Rows go to the end in table order with no check for duplicates, so the order of the calls in
  // the module body is the order of the members.
  for (const auto& row : rows) members.emplace_back(row.name, py::int_(row.value));
}

// Linear search by text that stops at the first match. It sees just what has been appended so far,
// so a combined value must come after its parts.
long long value_of(const Members& members, const char* name) {
  for (const auto& [member, value] : members) {
    if (member == name) return value.cast<long long>();
  }
  // Zero adds no bits to an OR, but it is also the real value of QZ_FLAG_VERIFY_CONTENT_ONLY, so
  // the result alone does not tell a missing name from a stored zero.
  return 0;
}

}  // namespace

// The first macro argument becomes part of the init function's name, so it has to match the name
// the module is imported under.
PYBIND11_MODULE(flag, m) {
  m.doc() =
      "Option flags, object types, algorithm identifiers and key-usage bits of the "
      "certificate signing engine (class Flag).";
  velmora::support::install_error_translation(m);
  Members members;
  // Supplies both parts of the next member: 1 from QZ_FLAG_VERIFY_CERTCHAIN and 2 from
  // QZ_FLAG_VERIFY_CRL give 1 | 2 = 3.
  append(members, kBeforeVerifyFull);
  // Combined from the values defined before them.
  members.emplace_back("QZ_FLAG_VERIFY_FULL",
                       py::int_(value_of(members, "QZ_FLAG_VERIFY_CERTCHAIN") |
                                value_of(members, "QZ_FLAG_VERIFY_CRL")));
  append(members, kBeforeCompatible);
  // With the table just appended this is 262144 | 16384 = 278528.
  members.emplace_back("QZ_FLAG_1_5_COMPATABLE",
                       py::int_(value_of(members, "QZ_FLAG_DATA_APPEND_NULL") |
                                value_of(members, "QZ_FLAG_DETACHMSG")));
  append(members, kBeforeHashTexts);
  for (const auto& row : kHashTexts) members.emplace_back(row[0], py::str(row[1]));
  append(members, kAfterHashTexts);
  // Comes last because the list must be complete, with both combined values in place, when it is
  // handed over.
  vs::declare_namespace(m, "Flag", members);
}
