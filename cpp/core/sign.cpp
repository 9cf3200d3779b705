// velmora.core.sign: Sign().sign(signid, text, ca_path, ca_password) signs
// a request text for the broker with the user's PKCS#12 certificate:
// RSASSA-PKCS1-v1_5 with SHA-256 over the text's UTF-8 bytes, returned as
// base64 in a SignResult (isok, sign_data, errorcode, errormsg).
//
// The private key of a certificate file is kept for the session once it is
// loaded, so an order costs one RSA operation rather than a PKCS#12 load.
// The kept key is tied to the file's path and identity (device, inode,
// size, modification time) and to the password (only a salted digest of it
// is kept); a changed file or another password loads the file again.
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "support/python/gil.hpp"
#include "support/certs/errcodes.hpp"
#include "support/certs/pkcs12.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// The word that ends the text signed in the certificate check of login
// (the signing id followed by this word), as agreed with the web API.
constexpr const char* kCertCheckWord = "VelmoraSignWord";

using Digest = std::array<unsigned char, 32>;

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The one key kept for the session.
class KeyCache {
 public:
  // A new reference to the kept key when path, identity and password match.
  vs::PkeyPtr find(const std::string& path, const FileIdentity& identity,
                   const std::string& password) {
    std::lock_guard lock(mutex_);
    if (!key_ || path != path_ || !(identity == identity_)) return nullptr;
    const Digest digest = password_digest(password);
    if (CRYPTO_memcmp(digest.data(), digest_.data(), digest.size()) != 0) return nullptr;
    EVP_PKEY_up_ref(key_.get());
    return vs::PkeyPtr(key_.get());
  }

  void keep(const std::string& path, const FileIdentity& identity, const std::string& password,
            EVP_PKEY* key) {
    std::lock_guard lock(mutex_);
    EVP_PKEY_up_ref(key);
    key_.reset(key);
    path_ = path;
    identity_ = identity;
    digest_ = password_digest(password);
  }

 private:
  Digest password_digest(const std::string& password) {
    if (!salted_) {
      salted_ = RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) == 1;
    }
    Digest digest{};
    std::string input(reinterpret_cast<const char*>(salt_.data()), salt_.size());
    input += password;
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha256(), nullptr);
    vs::wipe(input);
    return digest;
  }

  std::mutex mutex_;
  vs::PkeyPtr key_;
  std::string path_;
  FileIdentity identity_;
  Digest digest_{};
  std::array<unsigned char, 16> salt_{};
  bool salted_ = false;
};

KeyCache& key_cache() {
  static KeyCache* cache = new KeyCache();  // never destroyed: used until exit
  return *cache;
}

struct Outcome {
  bool ok = false;
  int code = vs::kRtnError;
  std::string message;
  std::string signature;  // base64
};

Outcome failure(int code, std::string message) { return {false, code, std::move(message), {}}; }

// Loads the key (or takes the kept one) and signs. Runs without the GIL.
// `shown_path` is the path as a message may show it.
Outcome sign_text(const std::string& path, const std::string& shown_path, std::string& password,
                  const std::string& text) {
  const std::optional<FileIdentity> identity = identity_of(path);
  vs::PkeyPtr key = identity ? key_cache().find(path, *identity, password) : nullptr;
  if (!key) {
    std::string data;
    if (const vs::FileFailure failed = vs::read_regular_file(path, vs::kMaxCertificateFileSize, data)) {
      return failure(vs::kRtnCertNotFound, "憑證檔案無法讀取: " + failed.reason + ": " + shown_path);
    }
    vs::Pkcs12Contents contents;
    const vs::Pkcs12Status status = vs::load_pkcs12(data, password, contents);
    vs::wipe(data);
    if (status == vs::Pkcs12Status::bad_certificate) {
      return failure(vs::kRtnCertNotFound, "憑證檔中的憑證格式有誤");
    }
    if (status != vs::Pkcs12Status::ok) {
      return failure(vs::kRtnCertNotFound, "憑證密碼錯誤或不是PKCS#12憑證檔");
    }
    if (!contents.key) return failure(vs::kRtnInvalidParam, "憑證檔案中沒有私鑰");
    if (EVP_PKEY_get_base_id(contents.key.get()) != EVP_PKEY_RSA) {
      return failure(vs::kRtnError, "憑證私鑰不是RSA金鑰");
    }
    key = std::move(contents.key);
    if (identity) key_cache().keep(path, *identity, password, key.get());
  }
  vs::wipe(password);
  std::string signature;
  std::string error;
  if (vs::sign_pkcs1(key.get(), "SHA256", text, signature, error) != vs::SignStatus::ok) {
    return failure(vs::kRtnError, "簽章失敗: " + error);
  }
  return {true, vs::kRtnSuccess, {}, vs::base64_encode(signature)};
}

// UTF-8 of a text argument; TypeError for anything but str.
std::optional<std::string> utf8_argument(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be str, not " +
                         py::type::handle_of(value).attr("__name__").cast<std::string>());
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (!data) {
    PyErr_Clear();  // a lone surrogate: reported as a failed signature
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

// The path as the interpreter's own file errors show it: the repr of its
// text, bytes that are not UTF-8 and control characters escaped, so any
// path can be put into a message (and a log line) as it is.
std::string path_for_message(const std::string& path) {
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (!text) throw py::error_already_set();
  py::object shown = py::repr(py::reinterpret_steal<py::object>(text));
  PyObject* ascii = PyUnicode_AsEncodedString(shown.ptr(), "utf-8", "backslashreplace");
  if (!ascii) throw py::error_already_set();
  std::string out(PyBytes_AS_STRING(ascii), static_cast<std::size_t>(PyBytes_GET_SIZE(ascii)));
  Py_DECREF(ascii);
  return out;
}

PyObject* g_result_type = nullptr;  // SignResult; set at import, kept until exit

py::object make_result(const Outcome& outcome) {
  return py::handle(g_result_type)(py::bool_(outcome.ok), py::str(outcome.signature),
                     py::str(std::to_string(outcome.code)), py::str(outcome.message));
}

py::object sign(py::handle /*self*/, py::handle /*signid*/, py::handle text, py::handle ca_path,
                py::handle ca_password) {
  std::optional<std::string> data = utf8_argument(text, "text");
  std::optional<std::string> password = utf8_argument(ca_password, "ca_password");
  PyObject* encoded_path = nullptr;
  if (!PyUnicode_FSConverter(ca_path.ptr(), &encoded_path)) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();  // a NUL inside the path
    return make_result(failure(vs::kRtnCertNotFound, "憑證路徑無效"));
  }
  const std::string path = py::reinterpret_steal<py::bytes>(encoded_path);
  const std::string shown_path = path_for_message(path);
  if (!password) return make_result(failure(vs::kRtnCertNotFound, "憑證密碼無法以UTF-8編碼"));
  if (!data) {
    vs::wipe(*password);
    return make_result(failure(vs::kRtnInvalidParam, "簽章內容無法以UTF-8編碼"));
  }

  Outcome outcome;
  {
    velmora::support::ReleasedGil release;
    outcome = sign_text(path, shown_path, *password, *data);
    vs::wipe(*password);
  }
  return make_result(outcome);
}

}  // namespace

PYBIND11_MODULE(sign, m) {
  velmora::support::install_error_translation(m);
  m.doc() =
      "Signing of the broker's request texts with the user's PKCS#12 certificate.\n\n"
      "Sign().sign(signid, text, ca_path, ca_password) returns a SignResult: on success\n"
      "isok is True and sign_data is the base64 RSASSA-PKCS1-v1_5 / SHA-256 signature of\n"
      "the UTF-8 bytes of text, errorcode is \"0\" and errormsg empty; on failure isok is\n"
      "False, errorcode is the engine's result code as text (\"5010\": the file cannot be\n"
      "read, the password is wrong, it is not PKCS#12 or a certificate in it is malformed;\n"
      "\"5005\": no private key; \"5001\": not an RSA key or signing failed) and errormsg\n"
      "says why. signid is not part of the signature (callers put it into the text).\n\n"
      "CERT_CHECK_WORD: the 15-character word that login appends to the signing id to\n"
      "form the text of the certificate check; its default is the value agreed with the\n"
      "web API, and an application may set another.";
  m.attr("CERT_CHECK_WORD") = py::str(kCertCheckWord);

  py::object result_type = vs::RecordBuilder(m, "SignResult")
                    .field("isok", vs::builtin("bool"))
                    .field("sign_data", vs::builtin("str"))
                    .field("errorcode", vs::builtin("str"))
                    .field("errormsg", vs::builtin("str"))
                    .doc("Outcome of one signature.")
                    .finish();
  g_result_type = result_type.release().ptr();

  py::object sign_class = vs::declare_namespace(m, "Sign", {}, "Signs texts with a PKCS#12 certificate.");
  sign_class.attr("sign") =
      py::cpp_function(&sign, py::name("sign"), py::is_method(sign_class), py::arg("signid"),
                       py::arg("text"), py::arg("ca_path"), py::arg("ca_password"));
}
