// velmora.core.crypto: aes256_encrypt(text), the encryption of the signing
// id sent in the certificate check of login.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <string>

#include "support/certs/openssl.hpp"
#include "support/python/errors.hpp"
#include "support/python/kit.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// The key agreed with the web API (32 bytes); an application may replace it
// through the module attribute AES_KEY.
constexpr char kDefaultKey[] = "VelmoraKVTXWebApiIdnoKey32Bytes!";
constexpr std::size_t kKeySize = 32;
// The nonce and tag sizes fix the layout that the reader of the text relies on: together they add
// 28 bytes to the plaintext, and changing either one breaks decryption on the other side.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Bound to the module at import and asked for AES_KEY at each encryption, which is how a key set
// later by an application takes effect.
vs::ModuleGlobals globals;

// Lets a unique_ptr own the cipher context, so it is freed on success and on failure alike.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// AES_KEY as read now: bytes (or bytearray) of 32, or text whose UTF-8 form
// is 32 bytes.
std::string current_key() {
  PyObject* value = globals.find("AES_KEY");
  // Reached when the attribute is gone from the module, for example after a script deleted it; the
  // default key is not used in its place.
  if (!value) throw py::attribute_error("module 'velmora.core.crypto' has no attribute 'AES_KEY'");
  std::string key;
  if (PyBytes_Check(value) || PyByteArray_Check(value)) {
    key = py::handle(value).cast<std::string>();
  } else if (PyUnicode_Check(value)) {
    // The size is in UTF-8 bytes, not characters: 31 ASCII letters and one "é" are 32 characters
    // but 33 bytes, and are refused below. The pointer belongs to the Python text, hence the copy
    // into key.
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);
    if (!data) throw py::error_already_set();
    key.assign(data, static_cast<std::size_t>(size));
  } else {
    throw py::type_error("AES_KEY must be bytes or str");
  }
  // The cipher reads 32 bytes through a bare pointer and is never told the length, so a shorter
  // key would be read past its end. A key of the wrong length is wiped before the error is raised.
  if (key.size() != kKeySize) {
    vs::wipe(key);
    throw py::value_error("AES_KEY must be 32 bytes long (AES-256)");
  }
  return key;
}

// nonce || ciphertext || tag, or empty on failure.
std::string seal(const std::string& key, const std::string& plain) {
  // One buffer takes all three parts, since GCM adds no padding. For 10 bytes of plaintext it
  // holds 38: nonce at 0, ciphertext at 12, tag at 22.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int final_written = 0;
  // The order matters, and the chain stops at the first failure. The nonce is drawn before it is
  // used, and its length is set after the cipher is chosen but before key and nonce are loaded.
  // The tag can be fetched only once encryption is finished. Each call needs a new nonce, because
  // repeating one under the same key breaks GCM.
  const bool ok =
      ctx && RAND_bytes(bytes, static_cast<int>(kNonceSize)) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), bytes) == 1 &&
      EVP_EncryptUpdate(ctx.get(), bytes + kNonceSize, &written,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceSize + written, &final_written) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes + kNonceSize + plain.size()) == 1;
  // An empty string cannot be mistaken for a result, as even an empty plaintext gives 28 bytes.
  if (!ok) return {};
  return out;
}

py::str aes256_encrypt(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) {
    throw py::type_error("text must be str, not " +
                         py::type::handle_of(text).attr("__name__").cast<std::string>());
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) throw py::error_already_set();
  const std::string plain(data, static_cast<std::size_t>(size));
  std::string key = current_key();
  const std::string sealed = seal(key, plain);
  // Wiped before the outcome is looked at, so the failure path below does not skip it. This clears
  // only the local copy; the module attribute keeps its value.
  vs::wipe(key);
  if (sealed.empty()) throw py::value_error(vs::take_openssl_error("AES-256-GCM encryption failed"));
  return py::str(vs::base64_encode(sealed));
}

}  // namespace

PYBIND11_MODULE(crypto, m) {
  velmora::support::install_error_translation(m);
  m.doc() =
      "Encryption of the signing id for the web API's certificate check.\n\n"
      "aes256_encrypt(text) encrypts the UTF-8 bytes of text with AES-256-GCM under the\n"
      "key AES_KEY and returns standard base64 text (RFC 4648 alphabet, '=' padding, no\n"
      "line breaks) of\n\n"
      "    nonce (12 random bytes) || ciphertext (as long as the plaintext) || tag (16 bytes)\n\n"
      "with no associated data. To decrypt: base64-decode, take the first 12 bytes as the\n"
      "nonce and the last 16 as the tag, and open the rest with AES-256-GCM.\n\n"
      "AES_KEY: the 32-byte key (bytes, or text whose UTF-8 form is 32 bytes), read at each\n"
      "call. Its default is the key agreed with the web API; an application may set\n"
      "another.";
  // The size is given because the array also holds a closing zero byte, which would make the key
  // 33 bytes and fail the length check.
  m.attr("AES_KEY") = py::bytes(kDefaultKey, kKeySize);
  globals.bind(m);
  m.def("aes256_encrypt", &aes256_encrypt, py::arg("text"),
        "AES-256-GCM encryption of the text's UTF-8 bytes: base64 of nonce, ciphertext, tag.");
}
