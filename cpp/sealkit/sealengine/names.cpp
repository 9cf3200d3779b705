// RFC 4514 text of X.509 names with the spellings of the `cryptography`
// package, which scripts compare against.
#include <openssl/objects.h>

#include "engine.hpp"

namespace sealengine {

namespace {

const char* short_name(int nid) {
  switch (nid) {
    case NID_commonName: return "CN";
    case NID_localityName: return "L";
    case NID_stateOrProvinceName: return "ST";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_countryName: return "C";
    case NID_streetAddress: return "STREET";
    case NID_domainComponent: return "DC";
    case NID_userId: return "UID";
    default: return nullptr;
  }
}

std::string attribute_name(const ASN1_OBJECT* object) {
  if (const char* name = short_name(OBJ_obj2nid(object))) return name;
  char dotted[256];
  const int size = OBJ_obj2txt(dotted, sizeof dotted, object, 1);
  return size > 0 ? std::string(dotted) : std::string();
}

// The attribute value as text (UTF-8): BMPString and UniversalString are
// decoded from UTF-16/UTF-32, every other string type is read as UTF-8;
// bytes that do not decode raise ValueError.
std::string value_text(const ASN1_STRING* value) {
  const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(value));
  const Py_ssize_t size = ASN1_STRING_length(value);
  PyObject* text = nullptr;
  int byteorder = 1;  // big-endian
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_BMPSTRING: text = PyUnicode_DecodeUTF16(data, size, "strict", &byteorder); break;
    case V_ASN1_UNIVERSALSTRING:
      text = PyUnicode_DecodeUTF32(data, size, "strict", &byteorder);
      break;
    default: text = PyUnicode_DecodeUTF8(data, size, "strict"); break;
  }
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text).cast<std::string>();
}

// Escapes of RFC 4514 section 2.4, as the `cryptography` package writes them.
std::string escaped(const std::string& value) {
  if (value.empty()) return value;
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '+': out += "\\+"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '<': out += "\\<"; break;
      case '>': out += "\\>"; break;
      case '\0': out += "\\00"; break;
      default: out += c;
    }
  }
  if (out[0] == '#' || (out[0] == ' ' && out.size() > 1)) out.insert(out.begin(), '\\');
  if (out.back() == ' ') out.insert(out.end() - 1, '\\');
  return out;
}

// The content octets of a BIT STRING as encoded: the count of unused bits,
// then the bits.
std::string bit_string_octets(const ASN1_STRING* value) {
  const int size = i2d_ASN1_BIT_STRING(const_cast<ASN1_BIT_STRING*>(value), nullptr);
  if (size <= 0) raise(PyExc_ValueError, "invalid BIT STRING in name");
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_ASN1_BIT_STRING(const_cast<ASN1_BIT_STRING*>(value), &out);
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  long length = 0;
  int tag = 0;
  int xclass = 0;
  if (ASN1_get_object(&cursor, &length, &tag, &xclass, size) & 0x80) {
    raise(PyExc_ValueError, "invalid BIT STRING in name");
  }
  return std::string(reinterpret_cast<const char*>(cursor), static_cast<std::size_t>(length));
}

std::string attribute_text(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  std::string text = attribute_name(X509_NAME_ENTRY_get_object(entry)) + "=";
  if (ASN1_STRING_type(value) == V_ASN1_BIT_STRING) {
    const std::string octets = bit_string_octets(value);
    return text + "#" +
           hex_text(reinterpret_cast<const unsigned char*>(octets.data()), static_cast<int>(octets.size()));
  }
  return text + escaped(value_text(value));
}

}  // namespace

std::string rfc4514_string(const X509_NAME* name) {
  // Entries come in encoding order; entries of one RDN share a set number.
  std::vector<std::string> rdns;
  int current_set = -1;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (rdns.empty() || set != current_set) {
      rdns.emplace_back();
      current_set = set;
    } else {
      rdns.back() += "+";
    }
    rdns.back() += attribute_text(entry);
  }
  std::string out;
  for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
    if (!out.empty()) out += ",";
    out += *it;
  }
  return out;
}

std::string hex_text(const unsigned char* data, int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<std::size_t>(size) * 2);
  for (int i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace sealengine
