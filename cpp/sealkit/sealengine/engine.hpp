// Shared pieces of the signing engine's operations: the per-thread result
// code, the test switch, the sorting of raised errors into failure clauses,
// the hash chosen by name and the reading of inputs.
#pragma once
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "support/python/errors.hpp"
#include "support/python/kit.hpp"
#include "support/certs/pkcs12.hpp"

namespace sealengine {
namespace py = pybind11;
namespace vs = velmora::support;

// The module's globals; set once at import.
void bind_globals(py::module_ module);

// A name of the module's globals, looked up now (NameError when missing).
py::object global(const char* name);

// _local.faultlist = ErrCode.<name>, both looked up in the module's globals
// now, as the engine reads each code at the moment it stores it.
void set_code(const char* name);
// _local.faultlist, or ErrCode.QZ_RTN_ERROR when this thread has none.
py::object get_faultlist();
// The truth of the module attribute `test_mode`, read now.
bool test_mode();

// Raises the interpreter's exception `type` with `message`.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// Runs `body`; a C++ exception it throws is turned into the interpreter's
// matching exception, so every failure can be sorted by its Python type.
// Returns the caught error, or nothing when the body finished.
template <typename Body>
std::optional<py::error_already_set> guarded(Body&& body) {
  try {
    body();
    return std::nullopt;
  } catch (py::error_already_set& error) {
    return std::move(error);
  } catch (...) {
    vs::set_python_error(std::current_exception());
  }
  return py::error_already_set();
}

// A hash class of the hash module, chosen by its upper-case name.
struct HashChoice {
  const char* class_name;  // "SHA256"
  const char* openssl;     // OpenSSL's digest name
  const char* name;        // the hash's own lower-case name, "sha256"
};
// Looks the name up as `name.upper()` (or `name.lower().upper()` with
// `lower_first`) and makes the class: AttributeError when no class has that
// name, TypeError when the class cannot be made without arguments.
const HashChoice& choose_hash(py::handle name, bool lower_first);

// Loads a PKCS#12 file as the engine's operations do: the file is read whole
// (OSError subclasses for a missing, unreadable or directory path; ValueError
// for a NUL in the path), the password is encoded as UTF-8 (a lone surrogate
// is a ValueError), then the data are parsed (ValueError for data that are
// not PKCS#12, a wrong password, or a certificate in the file that the
// certificate loader refuses). The slow parts run without the GIL.
vs::Pkcs12Contents load_pkcs12_file(py::handle pfx_file, py::handle pfx_password);

// The UTF-8 bytes of a text (strict; a lone surrogate raises the
// interpreter's UnicodeEncodeError, a ValueError).
std::string utf8_of(py::handle text);

// Entry check of `key_length`: an int or None; another number is converted
// with int(), anything else raises TypeError naming the parameter.
py::object checked_key_length(py::handle key_length);

// The operations, bound by the module.
py::str sign_pkcs1(py::handle pfx_file, py::handle pfx_password, py::handle hash_algorithm,
                   py::handle plaintext);
py::str sign_pkcs7(py::handle pfx_file, py::handle pfx_password, py::handle hash_algorithm,
                   py::handle plaintext, py::handle detached);
py::dict parse_cert(py::handle pfx_file, py::handle pfx_password, py::handle base64_cert);
py::str generate_key_pair(py::handle key_length);
py::str generate_csr(py::handle key_length, py::handle hash_algorithm, py::handle subject);

// RFC 4514 text of an X.509 name, spelled as the `cryptography` package
// spells it (short names CN, L, ST, O, OU, C, STREET, DC, UID; otherwise the
// dotted OID; RDNs last to first).
std::string rfc4514_string(const X509_NAME* name);

// Two lower-case hexadecimal digits per byte, no separators.
std::string hex_text(const unsigned char* data, int size);

}  // namespace sealengine
