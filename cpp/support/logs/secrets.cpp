/*
 * Works out the spellings in which a secret may turn up in a text and replaces each with the mask.
 * add derives the spellings and passes them to add_form, which keeps the list free of duplicates,
 * longest first, and marks the UTF-8 copy as stale. scrub walks that list over a Python string,
 * while utf8_masks hands out a counted reference to the UTF-8 copy, rebuilt at the first call
 * after a change. Both read Python strings and so need the GIL.
 */
#include "support/logs/secrets.hpp"

#include <algorithm>
#include <atomic>

#include "support/python/names.hpp"

namespace velmora::support {

namespace {

// Counted in characters, and applied to derived forms as well as to the secret itself.
constexpr Py_ssize_t kShortest = 4;

py::object stdlib(const char* module, const char* name) {
  return py::module_::import(module).attr(name);
}

}  // namespace

// The pointers in `data` point into the strings of `texts`, so `texts` must not change once `data`
// is filled.
struct Secrets::Utf8Forms : DeferredMasks {
  // Starts at one for the reference that the shared_ptr in utf8_masks owns.
  std::atomic<long> references{1};
  std::vector<std::string> texts;
  std::vector<const char*> data;
  std::vector<std::size_t> lengths;

  static void drop(const DeferredMasks* masks) {
    auto* forms = static_cast<Utf8Forms*>(const_cast<DeferredMasks*>(masks));
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder.
    if (forms->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete forms;
  }
};

bool Secrets::utf8_masks(const DeferredMasks*& masks) const {
  masks = nullptr;
  if (!utf8_known_) {
    utf8_.reset();
    auto* made = new Utf8Forms();
    // The deleter gives up one reference instead of deleting, so a rebuild leaves masks still held
    // elsewhere alive.
    std::shared_ptr<Utf8Forms> held(made, [](Utf8Forms* forms) { Utf8Forms::drop(forms); });
    for (const py::str& form : forms_) {
      Py_ssize_t size = 0;
      const char* text = PyUnicode_AsUTF8AndSize(form.ptr(), &size);
      // One form without UTF-8 discards the whole set; the null result is remembered too, so later
      // calls return false without trying again until a form is added.
      if (!text) {
        PyErr_Clear();
        held.reset();
        break;
      }
      made->texts.emplace_back(text, static_cast<std::size_t>(size));
    }
    if (held) {
      // A second pass, because growing `texts` can move its strings and leave earlier pointers
      // dangling.
      for (const std::string& text : made->texts) {
        made->data.push_back(text.data());
        made->lengths.push_back(text.size());
      }
      made->count = made->texts.size();
      made->forms = made->data.data();
      made->sizes = made->lengths.data();
      made->release = &Utf8Forms::drop;
    }
    utf8_ = std::move(held);
    utf8_known_ = true;
  }
  if (!utf8_) return false;
  if (utf8_->count == 0) return true;
  utf8_->references.fetch_add(1, std::memory_order_relaxed);
  masks = utf8_.get();
  return true;
}

void Secrets::add_form(py::handle form) {
  if (!PyUnicode_Check(form.ptr()) || PyUnicode_GetLength(form.ptr()) < kShortest) return;
  py::str text = py::reinterpret_borrow<py::str>(form);
  for (const py::str& known : forms_) {
    if (known.equal(text)) return;
  }
  forms_.push_back(text);
  utf8_known_ = false;
  // With "YWJjZA" replaced before "YWJjZA==", the padding would be left standing after the mask.
  std::stable_sort(forms_.begin(), forms_.end(), [](const py::str& a, const py::str& b) {
    return PyUnicode_GetLength(a.ptr()) > PyUnicode_GetLength(b.ptr());
  });
}

void Secrets::add(py::handle secret) {
  if (!PyUnicode_Check(secret.ptr()) || PyUnicode_GetLength(secret.ptr()) < kShortest) return;
  add_form(secret);
  // JSON: escaped as json.dumps writes it, with and without ensure_ascii.
  py::object dumps = stdlib("json", "dumps");
  for (bool ascii : {true, false}) {
    py::str quoted = dumps(secret, py::arg("ensure_ascii") = ascii);
    // Cuts off the quotation marks that dumps puts around the text.
    add_form(quoted[py::slice(1, -1, 1)]);
  }
  py::object quote = stdlib("urllib.parse", "quote");
  // An empty `safe` has "/" encoded as %2F too, which quote leaves alone by default.
  add_form(quote(secret, py::arg("safe") = ""));
  add_form(stdlib("urllib.parse", "quote_plus")(secret, py::arg("safe") = ""));
  // Base64 of the UTF-8 form; a text that cannot be encoded has no such form.
  PyObject* raw = PyUnicode_AsUTF8String(secret.ptr());
  if (!raw) {
    PyErr_Clear();
    return;
  }
  py::bytes utf8 = py::reinterpret_steal<py::bytes>(raw);
  for (const char* encoder : {"b64encode", "urlsafe_b64encode"}) {
    py::str encoded = stdlib("base64", encoder)(utf8).attr("decode")("ascii");
    add_form(encoded);
    // Without padding this equals the form just added, and add_form drops it.
    add_form(encoded.attr("rstrip")("="));
  }
}

py::str Secrets::scrub(py::handle message) const {
  py::str out = py::str(message);
  // A plain text is replaced in directly (what str.replace does, without
  // looking the method up for every form of every line logged).
  py::handle mask = name(kMask);
  for (const py::str& form : forms_) {
    if (PyUnicode_CheckExact(out.ptr())) {
      PyObject* replaced = PyUnicode_Replace(out.ptr(), form.ptr(), mask.ptr(), -1);
      if (!replaced) throw py::error_already_set();
      out = py::reinterpret_steal<py::str>(replaced);
    } else {
      out = out.attr(name("replace"))(form, mask);
    }
  }
  return out;
}

}  // namespace velmora::support
