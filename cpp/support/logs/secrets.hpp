// Secrets kept out of every text the package shows: log lines, on_error
// texts, results. A secret is masked in the forms in which a server or a
// library may echo it: as given, JSON-escaped, percent-encoded (quote and
// quote_plus), and in standard and URL-safe Base64 (with or without padding).
#pragma once
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "support/logs/deferred_log.hpp"

namespace velmora::support {
namespace py = pybind11;

class Secrets {
 public:
  // The mask that stands for a secret.
  static constexpr const char* kMask = "******";

  // Adds a secret text; None, non-text values and texts shorter than four
  // characters are ignored (masking those would garble ordinary text).
  void add(py::handle secret);
  bool empty() const { return forms_.empty(); }
  // `message` as text (str()), every form of every secret masked.
  py::str scrub(py::handle message) const;
  // The forms as UTF-8 for masking a line's UTF-8 text without the GIL
  // (what scrub does: on valid UTF-8 a byte-wise replacement is the
  // replacement of characters). Sets `masks` to a new reference, or to null
  // when there is no secret; false when a form has no UTF-8 (a lone
  // surrogate): such texts are masked by scrub only.
  bool utf8_masks(const DeferredMasks*& masks) const;

 private:
  void add_form(py::handle form);
  std::vector<py::str> forms_;  // longest first, so a longer form is masked whole
  struct Utf8Forms;
  mutable std::shared_ptr<Utf8Forms> utf8_;  // made at the first use after a change
  mutable bool utf8_known_ = false;
};

}  // namespace velmora::support
