#include "support/certs/openssl.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::support {

namespace {

std::string drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

std::string take_openssl_error(const char* fallback) {
  const unsigned long code = ERR_peek_error();
  std::string text = fallback;
  if (code != 0) {
    if (const char* reason = ERR_reason_error_string(code)) text = reason;
  }
  ERR_clear_error();
  return text;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

namespace {

FileFailure file_failure_of(int error) { return {error, std::strerror(error)}; }

FileFailure refuse_not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return file_failure_of(EISDIR);
  return {EINVAL, "Not a regular file"};
}

// Closes the descriptor however the read ends.
struct ReadOnlyFile {
  int fd;
  ~ReadOnlyFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

FileFailure read_regular_file(const std::string& path, std::size_t limit, std::string& out) {
  out.clear();
  // Looked at before it is opened: opening a device can have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return file_failure_of(errno);
  if (!S_ISREG(info.st_mode)) return refuse_not_regular(info.st_mode);
  // Non-blocking, and checked again once open: the path may have been
  // replaced in between by something that is not a plain file.
  const ReadOnlyFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return file_failure_of(errno);
  if (::fstat(file.fd, &info) != 0) return file_failure_of(errno);
  if (!S_ISREG(info.st_mode)) return refuse_not_regular(info.st_mode);
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit) return file_failure_of(EFBIG);
  out.reserve(static_cast<std::size_t>(info.st_size));
  // The size is not trusted either (a file still growing, a /proc file that
  // says 0): at most `limit` bytes are taken.
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      wipe(out);
      return file_failure_of(error);
    }
    if (got == 0) return {};
    if (out.size() + static_cast<std::size_t>(got) > limit) {
      wipe(out);
      return file_failure_of(EFBIG);
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

std::string public_key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return {};
  return drain(bio.get());
}

std::string private_key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return {};
  }
  std::string pem = drain(bio.get());
  // The memory BIO's copy of the key is freed with the BIO; wipe it first.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size > 0) OPENSSL_cleanse(data, static_cast<std::size_t>(size));
  return pem;
}

}  // namespace velmora::support
