#include "support/clients/client.hpp"

#include "support/logs/deferred_log.hpp"
#include "support/logs/repr_line.hpp"
#include "support/logs/repr_snapshot.hpp"
#include "support/logs/repr_text.hpp"

#include <chrono>
#include <cstdint>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/python/errors.hpp"
#include "support/python/gil.hpp"
#include "support/python/guard.hpp"
#include "support/python/names.hpp"
#include "support/python/own_attributes.hpp"
#include "support/records/records.hpp"
#include "support/logs/secrets.hpp"

namespace velmora::support::client {

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The secrets of the settings a client holds, kept with the objects they were
// made from so that they are made again only when the settings change.
struct SecretCache {
  py::object settings, password, token;
  Secrets secrets;
};

constexpr const char* kSecretCache = "_secret_cache";

py::object setting_or_none(py::handle settings, const char* literal) {
  if (settings.is_none()) return py::none();
  return py::getattr(settings, name(literal), py::none());
}

// The capsule holding the client's SecretCache (made again when the
// settings or their secrets are other objects than last time).
py::object looked_up_secret_cache(py::handle self) {
  py::object settings = py::getattr(self, name("_usersettings"), py::none());
  py::object password = setting_or_none(settings, "ca_password");
  py::object token = setting_or_none(settings, "technical_analysis_token");
  py::object held = py::getattr(self, name(kSecretCache), py::none());
  if (!held.is_none()) {
    auto* cache = static_cast<SecretCache*>(PyCapsule_GetPointer(held.ptr(), nullptr));
    if (cache && cache->settings.is(settings) && cache->password.is(password) && cache->token.is(token)) {
      return held;
    }
    PyErr_Clear();
  }
  auto* cache = new SecretCache{settings, password, token, {}};
  cache->secrets.add(password);
  cache->secrets.add(token);
  py::capsule capsule(cache, [](void* pointer) { delete static_cast<SecretCache*>(pointer); });
  py::setattr(self, kSecretCache, capsule);
  return capsule;
}

// The namespace of a client, and of its settings, where the lookups of the
// secrets cache's attributes find them (see OwnAttributes), or null.
PyDictObject* client_namespace(PyObject* client) {
  static auto* attributes = new OwnAttributes({"_usersettings", kSecretCache}, false);  // kept for the process
  return reinterpret_cast<PyDictObject*>(attributes->namespace_of(client));
}

PyDictObject* settings_namespace(PyObject* settings) {
  static auto* attributes = new OwnAttributes({"ca_password", "technical_analysis_token"}, false);
  return reinterpret_cast<PyDictObject*>(attributes->namespace_of(settings));
}

// Where a client's secret cache was last found, and the state of the client
// and of its settings then. While neither the client's namespace nor that of
// its settings has changed (a dict's version changes with each change, and a
// version is never given twice), nor their classes (a class's version tag
// likewise), the attribute lookups would find the same objects: the same
// cache, still held by the client. Read and written with the GIL held.
struct SecretCacheSeen {
  PyObject* client = nullptr;  // null: unused
  PyTypeObject* client_type;
  unsigned int client_type_version;
  std::uint64_t client_version;
  PyObject* settings;  // Py_None when the client has none
  PyTypeObject* settings_type;
  unsigned int settings_type_version;
  std::uint64_t settings_version;
  PyObject* capsule;  // held by the client's namespace
};

#if PY_VERSION_HEX < 0x030C0000
constexpr std::size_t kSecretCachesSeen = 4;
SecretCacheSeen secret_caches_seen[kSecretCachesSeen];
std::size_t next_secret_cache_seen = 0;

std::uint64_t namespace_version(PyDictObject* space) { return space->ma_version_tag; }

bool still_seen(const SecretCacheSeen& seen, PyObject* self) {
  if (seen.client != self || Py_TYPE(self) != seen.client_type ||
      !(seen.client_type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ||
      seen.client_type->tp_version_tag != seen.client_type_version) {
    return false;
  }
  PyObject** own = _PyObject_GetDictPtr(self);
  if (!own || !*own || namespace_version(reinterpret_cast<PyDictObject*>(*own)) != seen.client_version) return false;
  if (seen.settings == Py_None) return true;
  // The settings are held by the client's namespace, which has not changed.
  if (Py_TYPE(seen.settings) != seen.settings_type ||
      !(seen.settings_type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ||
      seen.settings_type->tp_version_tag != seen.settings_type_version) {
    return false;
  }
  PyObject** settings_own = _PyObject_GetDictPtr(seen.settings);
  return settings_own && *settings_own &&
         namespace_version(reinterpret_cast<PyDictObject*>(*settings_own)) == seen.settings_version;
}

// Remembers where the cache was found, when the client and its settings are
// plain enough for their state to say what the lookups find.
void remember_seen(PyObject* self, PyObject* capsule) {
  PyDictObject* client_space = client_namespace(self);
  if (!client_space) return;
  PyObject* space = reinterpret_cast<PyObject*>(client_space);
  // Taken before the lookups: remembered only when nothing changed meanwhile.
  const std::uint64_t client_version = namespace_version(client_space);
  // Missing settings are looked up as None, as the lookups found them.
  PyObject* settings = PyDict_GetItemWithError(space, name("_usersettings").ptr());
  if (!settings && PyErr_Occurred()) {
    PyErr_Clear();
    return;
  }
  if (!settings) settings = Py_None;
  PyObject* held = PyDict_GetItemWithError(space, name(kSecretCache).ptr());
  if (held != capsule || namespace_version(client_space) != client_version) {
    PyErr_Clear();
    return;
  }
  SecretCacheSeen seen{self, Py_TYPE(self), Py_TYPE(self)->tp_version_tag, client_version,
                       settings, nullptr, 0, 0, capsule};
  // The cache must be the one for what the namespaces hold now.
  const auto* cache = static_cast<SecretCache*>(PyCapsule_GetPointer(capsule, nullptr));
  if (!cache || !cache->settings.is(py::handle(settings))) {
    PyErr_Clear();
    return;
  }
  if (settings != Py_None) {
    PyDictObject* settings_space = settings_namespace(settings);
    if (!settings_space) return;
    const std::uint64_t settings_version = namespace_version(settings_space);
    const auto holds = [&](const char* attribute, const py::object& cached) {
      PyObject* value = PyDict_GetItemWithError(reinterpret_cast<PyObject*>(settings_space), name(attribute).ptr());
      if (!value && PyErr_Occurred()) return false;
      return (value ? value : Py_None) == cached.ptr();
    };
    if (!holds("ca_password", cache->password) || !holds("technical_analysis_token", cache->token) ||
        namespace_version(settings_space) != settings_version ||
        namespace_version(client_space) != client_version) {
      PyErr_Clear();
      return;
    }
    seen.settings_type = Py_TYPE(settings);
    seen.settings_type_version = Py_TYPE(settings)->tp_version_tag;
    seen.settings_version = settings_version;
  }
  for (SecretCacheSeen& entry : secret_caches_seen) {
    if (entry.client == self) {
      entry = seen;
      return;
    }
  }
  secret_caches_seen[next_secret_cache_seen++ % kSecretCachesSeen] = seen;
}
#endif

py::object secret_cache(py::handle self) {
#if PY_VERSION_HEX < 0x030C0000
  for (const SecretCacheSeen& seen : secret_caches_seen) {
    if (still_seen(seen, self.ptr())) return py::reinterpret_borrow<py::object>(seen.capsule);
  }
  py::object capsule = looked_up_secret_cache(self);
  remember_seen(self.ptr(), capsule.ptr());
  return capsule;
#else
  return looked_up_secret_cache(self);
#endif
}

const Secrets& secrets_in(py::handle cache) {
  return static_cast<SecretCache*>(PyCapsule_GetPointer(cache.ptr(), nullptr))->secrets;
}

// The secrets of the client's settings; the cache stays held by the client.
const Secrets& secrets_of(py::handle self) { return secrets_in(secret_cache(self)); }

// The line's text from (prefix, value copy, suffix, secret cache): made on
// the logger's thread.
PyObject* snapshot_line(PyObject* parts) noexcept {
  try {
    py::handle prefix = PyTuple_GET_ITEM(parts, 0), value = PyTuple_GET_ITEM(parts, 1),
               suffix = PyTuple_GET_ITEM(parts, 2), cache = PyTuple_GET_ITEM(parts, 3);
    py::str text = py::reinterpret_steal<py::str>(PyUnicode_Concat(prefix.ptr(), py::repr(value).ptr()));
    if (!text) throw py::error_already_set();
    text = py::reinterpret_steal<py::str>(PyUnicode_Concat(text.ptr(), suffix.ptr()));
    if (!text) throw py::error_already_set();
    const Secrets& secrets = secrets_in(cache);
    return (secrets.empty() ? text : secrets.scrub(text)).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (...) {
    set_python_error(std::current_exception());
  }
  return nullptr;
}

// Appends the UTF-8 of an exact str; false for a text with no UTF-8 form.
bool append_utf8(TextBuffer& out, PyObject* text) {
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_CheckExact(text) ? PyUnicode_AsUTF8AndSize(text, &size) : nullptr;
  if (!utf8) {
    PyErr_Clear();
    return false;
  }
  out.put(utf8, static_cast<std::size_t>(size));
  return true;
}

// Hands `utf8` to the logger to be masked, escaped and stamped on its writer
// thread without the GIL; false (nothing taken) when the logger is not a
// BackgroundLogger or a secret has no UTF-8 form: the line is then logged
// as the general road does.
// With `make`, `utf8` is what the writer makes the text from (see
// support/logs/repr_line.hpp).
bool push_text(py::handle self, py::handle logger, std::string_view utf8, DeferredBytesText make = nullptr) {
  const DeferredLog* deferred = _Py_IsFinalizing() ? nullptr : deferred_log();
  if (!deferred) return false;
  const DeferredMasks* masks = nullptr;
  if (!secrets_of(self).utf8_masks(masks)) return false;
  if (make ? deferred->push_made(logger.ptr(), utf8.data(), utf8.size(), make, masks)
           : deferred->push_text(logger.ptr(), utf8.data(), utf8.size(), masks)) {
    return true;
  }
  if (masks) masks->release(masks);
  return false;
}

// The line prefix + repr(value) + suffix handed over with a copy of the
// value's bytes, its repr made on the writer; false (nothing taken) when
// the value is not of the kinds that road covers.
bool push_repr_line(py::handle self, py::handle logger, std::string_view prefix, py::handle value,
                    std::string_view suffix) {
  TextBuffer data;
  const DeferredBytesText make = pack_repr_line(data, prefix, value.ptr(), suffix);
  return make && push_text(self, logger, data.view(), make);
}

// The UTF-8 of an exact str, without a copy; false for a text with none.
bool utf8_of(py::handle text, std::string_view& utf8) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_CheckExact(text.ptr()) ? PyUnicode_AsUTF8AndSize(text.ptr(), &size) : nullptr;
  if (!data) {
    PyErr_Clear();
    return false;
  }
  utf8 = {data, static_cast<std::size_t>(size)};
  return true;
}

// str(text) as the direct road's concatenation would take it.
py::str as_text(py::handle text) {
  if (PyUnicode_CheckExact(text.ptr())) return py::reinterpret_borrow<py::str>(text);
  return py::str(text);
}

py::object bound(py::handle self, const char* name) { return py::getattr(self, name); }

// The client classes that `declare` made, with the names of their modules.
// Kept for the life of the process: holding a class keeps its address from
// being taken by another type. Read and written with the GIL held.
struct DeclaredClient {
  PyObject* type;
  PyObject* module_name;
};
std::vector<DeclaredClient>& declared_clients() {
  static auto* clients = new std::vector<DeclaredClient>();
  return *clients;
}

PyObject* declared_module_name(PyObject* type) {
  for (const DeclaredClient& client : declared_clients()) {
    if (client.type == type) return client.module_name;
  }
  return nullptr;
}

// The name of the module whose globals a client's methods use: that of the
// client class in the instance's class hierarchy (the instance's own class
// first, so a client used as it is costs one comparison per client kind).
// `kept` tells whether the name is one kept for the process.
py::object client_module_name(py::handle self, bool& kept) {
  PyTypeObject* type = Py_TYPE(self.ptr());
  kept = true;
  if (PyObject* found = declared_module_name(reinterpret_cast<PyObject*>(type))) {
    return py::reinterpret_borrow<py::object>(found);
  }
  if (PyObject* mro = type->tp_mro) {
    for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(mro); ++i) {
      if (PyObject* found = declared_module_name(PyTuple_GET_ITEM(mro, i))) {
        return py::reinterpret_borrow<py::object>(found);
      }
    }
  }
  kept = false;
  return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type))
      .attr(velmora::support::name("__module__"));
}

}  // namespace

// ---- the class ------------------------------------------------------------------

py::object declare(py::module_ m, const char* name, std::initializer_list<const char*> callbacks,
                   const char* doc) {
  std::vector<std::pair<std::string, py::object>> members;
  for (const char* slot : callbacks) members.emplace_back(slot, py::none());
  py::object cls = declare_namespace(m, name, members, doc);
  py::object module_name = m.attr("__name__");
  declared_clients().push_back({cls.inc_ref().ptr(), module_name.inc_ref().ptr()});
  return cls;
}

namespace {

#if PY_VERSION_HEX < 0x030C0000
// Globals found in a plain module's namespace, with the versions of that
// namespace and of sys.modules then. While both stand (a dict's version
// changes with each change of it, and a version is never given twice), the
// lookup would find the same module and the same value, which that
// namespace still holds. Read and written with the GIL held.
struct GlobalSeen {
  const char* name = nullptr;   // null: unused
  PyObject* module_name;        // kept for the process with its client class
  std::uint64_t modules_version;
  PyDictObject* globals;        // held by the module, held by sys.modules
  std::uint64_t globals_version;
  PyObject* value;
};
constexpr std::size_t kGlobalsSeen = 64;
GlobalSeen globals_seen[kGlobalsSeen];

GlobalSeen& global_slot(PyObject* module_name, const char* name) {
  const auto key = reinterpret_cast<std::uintptr_t>(name) ^ (reinterpret_cast<std::uintptr_t>(module_name) >> 4);
  return globals_seen[(key * 0x9E3779B97F4A7C15ull) >> 58];
}
#endif

}  // namespace

py::object module_global(py::handle self, const char* name) {
  bool kept = false;
  py::object module_name = client_module_name(self, kept);
  // sys.modules read directly: an import call per lookup would cost more
  // than the work of an order entry's guards.
  PyObject* modules = PyImport_GetModuleDict();
#if PY_VERSION_HEX < 0x030C0000
  GlobalSeen& seen = global_slot(module_name.ptr(), name);
  if (kept && seen.name == name && seen.module_name == module_name.ptr() && PyDict_CheckExact(modules) &&
      reinterpret_cast<PyDictObject*>(modules)->ma_version_tag == seen.modules_version &&
      seen.globals->ma_version_tag == seen.globals_version) {
    return py::reinterpret_borrow<py::object>(seen.value);
  }
#endif
#if PY_VERSION_HEX < 0x030C0000
  // Versions taken before the lookups: a global is remembered only when
  // nothing changed while it was looked up.
  const auto version_of = [](PyObject* dict) {
    return PyDict_CheckExact(dict) ? reinterpret_cast<PyDictObject*>(dict)->ma_version_tag : 0;
  };
  const std::uint64_t modules_version = version_of(modules);
#endif
  PyObject* module = PyObject_GetItem(modules, module_name.ptr());
  if (!module) throw py::error_already_set();
  const py::object held = py::reinterpret_steal<py::object>(module);
  const py::handle key = velmora::support::name(name);
  // The global read as the module holds it now. A plain module's attribute
  // that is no dunder name (which its type might supply) is its namespace's
  // entry: read there directly.
  if (PyModule_CheckExact(module) && !(name[0] == '_' && name[1] == '_')) {
    PyObject* globals = PyModule_GetDict(module);
#if PY_VERSION_HEX < 0x030C0000
    const std::uint64_t globals_version = version_of(globals);
#endif
    PyObject* found = PyDict_GetItemWithError(globals, key.ptr());  // borrowed
    if (found) {
#if PY_VERSION_HEX < 0x030C0000
      // Remembered by the name's address: only a name kept for the process.
      if (kept && modules_version != 0 && globals_version != 0 && version_of(modules) == modules_version &&
          version_of(globals) == globals_version) {
        seen = {name, module_name.ptr(), modules_version, reinterpret_cast<PyDictObject*>(globals), globals_version,
                found};
      }
#endif
      return py::reinterpret_borrow<py::object>(found);
    }
    if (PyErr_Occurred()) throw py::error_already_set();
  }
  PyObject* value = PyObject_GetAttr(module, key.ptr());  // a missing name fails as getattr says
  if (!value) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(value);
}

// ---- the log and reports ----------------------------------------------------------

void open_log(py::handle self, const char* file_name) {
  close_log(self);
  py::object directory = py::module_::import("os").attr("getcwd")() + py::str("/logs");
  py::setattr(self, "logger",
              module_global(self, "BackgroundLogger")(directory, py::arg("log_file_name") = file_name));
}

py::str scrub(py::handle self, py::handle text) {
  const Secrets& secrets = secrets_of(self);
  return secrets.empty() ? py::str(text) : secrets.scrub(text);
}

void log(py::handle self, py::handle text) {
  py::object logger = py::getattr(self, name("logger"), py::none());
  if (logger.is_none()) return;
  // An exact str is masked and escaped on the logger's writer; anything else
  // is made text (its __str__ run once) and masked here.
  if (PyUnicode_CheckExact(text.ptr())) {
    TextBuffer utf8;
    if (append_utf8(utf8, text.ptr()) && push_text(self, logger, utf8.view())) return;
  }
  logger.attr(name("log"))(scrub(self, text));
}

void log_snapshot(py::handle self, py::handle prefix, py::handle value, py::handle suffix) {
  py::object logger = py::getattr(self, name("logger"), py::none());
  if (logger.is_none()) return;
  const py::str before = as_text(prefix), after = as_text(suffix);
  std::string_view before_utf8, after_utf8;
  if (utf8_of(before, before_utf8) && utf8_of(after, after_utf8) &&
      push_repr_line(self, logger, before_utf8, value, after_utf8)) {
    return;
  }
  {
    // The line's text made now, natively; masked, escaped and stamped on the
    // writer without the GIL.
    TextBuffer utf8;
    if (append_utf8(utf8, before.ptr()) && append_repr(utf8, value.ptr()) && append_utf8(utf8, after.ptr()) &&
        push_text(self, logger, utf8.view())) {
      return;
    }
  }
  const DeferredLog* deferred = _Py_IsFinalizing() ? nullptr : deferred_log();
  if (deferred) {
    if (PyObject* copy = repr_snapshot(value.ptr())) {
      PyObject* parts = PyTuple_New(4);
      if (!parts) {
        Py_DECREF(copy);
        throw py::error_already_set();
      }
      PyTuple_SET_ITEM(parts, 0, before.inc_ref().ptr());
      PyTuple_SET_ITEM(parts, 1, copy);
      PyTuple_SET_ITEM(parts, 2, after.inc_ref().ptr());
      PyTuple_SET_ITEM(parts, 3, secret_cache(self).release().ptr());
      if (deferred->push(logger.ptr(), parts, &snapshot_line)) return;
      Py_DECREF(parts);
    }
  }
  py::str text = py::reinterpret_steal<py::str>(PyUnicode_Concat(before.ptr(), py::repr(value).ptr()));
  if (!text) throw py::error_already_set();
  log(self, py::reinterpret_steal<py::str>(PyUnicode_Concat(text.ptr(), after.ptr())));
}

void log_repr(py::handle self, std::string_view prefix, py::handle value) {
  py::object logger = py::getattr(self, name("logger"), py::none());
  if (logger.is_none()) return;
  if (push_repr_line(self, logger, prefix, value, {})) return;
  const py::str before(prefix.data(), prefix.size());
  log_snapshot(self, before, value, name(""));
}

bool log_made(py::handle self, std::string_view data, DeferredBytesText make) {
  py::object logger = py::getattr(self, name("logger"), py::none());
  return logger.is_none() || push_text(self, logger, data, make);
}

void log_snapshot_str(py::handle self, std::string_view prefix, py::handle value, std::string_view suffix) {
  // object's __str__ is the type's __repr__: a line whose text the roads
  // below take as UTF-8, prefix and suffix put in as they are.
  if (Py_TYPE(value.ptr())->tp_str == PyBaseObject_Type.tp_str) {
    py::object logger = py::getattr(self, name("logger"), py::none());
    if (logger.is_none()) return;
    if (push_repr_line(self, logger, prefix, value, suffix)) return;
    TextBuffer utf8;
    utf8.put(prefix);
    if (append_repr(utf8, value.ptr())) {
      utf8.put(suffix);
      if (push_text(self, logger, utf8.view())) return;
    }
  }
  log_snapshot_str(self, py::str(prefix.data(), prefix.size()), value, py::str(suffix.data(), suffix.size()));
}

void log_snapshot_str(py::handle self, py::handle prefix, py::handle value, py::handle suffix) {
  // object's __str__ is the type's __repr__: the line is the same either way.
  if (Py_TYPE(value.ptr())->tp_str == PyBaseObject_Type.tp_str) {
    log_snapshot(self, prefix, value, suffix);
    return;
  }
  py::object logger = py::getattr(self, name("logger"), py::none());
  if (logger.is_none()) return;
  const py::str before = as_text(prefix), after = as_text(suffix);
  py::str text = py::reinterpret_steal<py::str>(PyUnicode_Concat(before.ptr(), py::str(value).ptr()));
  if (!text) throw py::error_already_set();
  log(self, py::reinterpret_steal<py::str>(PyUnicode_Concat(text.ptr(), after.ptr())));
}

void report(py::handle self, py::handle text) {
  py::object on_error = py::getattr(self, name("on_error"), py::none());
  if (on_error.is_none()) return;
  call(on_error, {scrub(self, text)});
}

void close_log(py::handle self) {
  py::object logger = py::getattr(self, "logger", py::none());
  if (!logger.is_none()) logger.attr("close")();
}

void callback(py::handle self, py::handle callback, PyObject* const* args, std::size_t count) {
  if (callback.is_none()) return;
  py::object on_error = py::getattr(self, name("on_error"), py::none());
  guarded_call(callback, args, count, on_error, Handing::text);
}

// ---- the link ----------------------------------------------------------------------

py::object open_link(py::handle self, py::handle host, py::handle port, py::handle heartbeat,
                     py::handle heads) {
  stop_link(self);
  // Settings that would fail every later connection attempt or outage
  // report fail the start instead, with the reason.
  if (has_control_character(host)) {
    throw py::value_error("the server address " + py::repr(host).cast<std::string>() +
                          " holds a control character");
  }
  py::object settings = py::getattr(self, name("_usersettings"), py::none());
  if (!settings.is_none() && py::hasattr(settings, "intervalSeconds")) throttle_interval(settings);
  py::object link = module_global(self, "Wirelink")(
      host, port, heartbeat, heads, py::arg("on_connected") = bound(self, "_wirelink_on_connected"),
      py::arg("on_disonnected") = bound(self, "_wirelink_on_disconnected"),
      py::arg("on_alive") = bound(self, "_wirelink_on_alive"),
      py::arg("on_message") = bound(self, "_wirelink_on_message"),
      py::arg("on_error") = bound(self, "_wirelink_on_error"));
  py::setattr(self, "_wirelink", link);
  return link;
}

py::object call_own_method(py::handle obj, py::handle name, std::initializer_list<py::handle> args) {
  PyTypeObject* type = Py_TYPE(obj.ptr());
  if (type->tp_getattro == PyObject_GenericGetAttr && args.size() <= 3) {
    // Held from here: looking in obj's namespace may run a key's __eq__.
    const py::object found = py::reinterpret_borrow<py::object>(_PyType_Lookup(type, name.ptr()));
    if (found && PyInstanceMethod_Check(found.ptr())) {
      int shadowed = 0;
      if (type->tp_dictoffset != 0) {
        PyObject** own = _PyObject_GetDictPtr(obj.ptr());
        shadowed = own && *own ? PyDict_Contains(*own, name.ptr()) : 0;
        if (shadowed < 0) throw py::error_already_set();
      }
      if (!shadowed) {
        PyObject* function = PyInstanceMethod_GET_FUNCTION(found.ptr());  // held by `found`
        PyObject* stack[4] = {obj.ptr()};
        std::size_t count = 1;
        for (py::handle arg : args) stack[count++] = arg.ptr();
        PyObject* result = PyObject_Vectorcall(function, stack, count, nullptr);
        if (!result) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(result);
      }
    }
  }
  return call_method(obj, name, args);
}

void send(py::handle self, py::handle frame) {
  py::object link = py::getattr(self, name("_wirelink"), py::none());
  if (link.is_none()) throw py::value_error("the client has no connection");
  call_own_method(link.attr(name("socket")), name("sendall"), {frame});
}

void stop_link(py::handle self) {
  py::object link = py::getattr(self, "_wirelink", py::none());
  if (!link.is_none()) link.attr("close")();
}

// ---- the throttle --------------------------------------------------------------------

py::object throttle_interval(py::handle settings) {
  py::object interval = settings.attr("intervalSeconds");
  if (!PyLong_Check(interval.ptr()) && !PyFloat_Check(interval.ptr())) {
    throw py::type_error(std::string("intervalSeconds must be a number of seconds, not ") +
                         Py_TYPE(interval.ptr())->tp_name);
  }
  if (PyFloat_Check(interval.ptr()) && std::isnan(PyFloat_AS_DOUBLE(interval.ptr()))) {
    throw py::value_error("intervalSeconds must be a number of seconds, not nan");
  }
  return interval;
}

bool throttle_open(py::handle self) {
  const double elapsed = now_seconds() - self.attr("last_disconnect_seconds").cast<double>();
  py::object interval = throttle_interval(self.attr("_usersettings"));
  const int over = PyObject_RichCompareBool(py::float_(elapsed).ptr(), interval.ptr(), Py_GT);
  if (over < 0) throw py::error_already_set();
  return over == 1 && !truthy(self.attr("last_disconnect_status"));
}

void throttle_start_clock(py::handle self) {
  const int unset = PyObject_RichCompareBool(self.attr("last_disconnect_seconds").ptr(), py::int_(0).ptr(), Py_EQ);
  if (unset < 0) throw py::error_already_set();
  if (unset) {
    self.attr("last_disconnect_seconds") = py::float_(now_seconds());
  }
}

void throttle_reported(py::handle self) {
  self.attr("last_disconnect_seconds") = py::float_(now_seconds());
  self.attr("last_disconnect_status") = py::bool_(true);
}

void throttle_rearm(py::handle self) { self.attr("last_disconnect_status") = py::bool_(false); }

// ---- queries ------------------------------------------------------------------------

void drain(py::handle queue) {
  py::object get_nowait = queue.attr("get_nowait");
  py::object empty = queue.attr("empty");
  while (!truthy(empty())) {
    try {
      get_nowait();
    } catch (py::error_already_set& error) {
      if (error.matches(py::module_::import("queue").attr("Empty"))) return;
      throw;
    }
  }
}

namespace {

// The lock that keeps the queries of one kind apart, made on first use.
py::object query_lock(py::handle self, py::handle kind) {
  py::object locks = py::getattr(self, "_query_locks", py::none());
  if (locks.is_none()) {
    locks = py::dict();
    py::setattr(self, "_query_locks", locks);
  }
  py::dict table = py::reinterpret_borrow<py::dict>(locks);
  if (!table.contains(kind)) table[kind] = py::module_::import("threading").attr("Lock")();
  return table[kind];
}

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The answer queues on which a query waits now, each with its number of
// waiting queries. Read and written with the GIL held; a queue is listed
// only while a query holds it, so its address cannot be reused meanwhile.
std::vector<std::pair<PyObject*, int>>& awaited_queues() {
  static auto* queues = new std::vector<std::pair<PyObject*, int>>();
  return *queues;
}

bool awaited(PyObject* queue) {
  for (const auto& [listed, waiting] : awaited_queues()) {
    if (listed == queue) return true;
  }
  return false;
}

// Lists `queue` as awaited for the life of one question.
class Awaiting {
 public:
  explicit Awaiting(PyObject* queue) : queue_(queue) {
    for (auto& [listed, waiting] : awaited_queues()) {
      if (listed == queue_) {
        ++waiting;
        return;
      }
    }
    awaited_queues().emplace_back(queue_, 1);
  }
  ~Awaiting() {
    auto& queues = awaited_queues();
    for (auto it = queues.begin(); it != queues.end(); ++it) {
      if (it->first == queue_ && --it->second == 0) {
        queues.erase(it);
        return;
      }
    }
  }
  Awaiting(const Awaiting&) = delete;
  Awaiting& operator=(const Awaiting&) = delete;

 private:
  PyObject* queue_;
};

}  // namespace

void put_answer(py::handle queue, py::handle answer) {
  if (!awaited(queue.ptr())) {
    // Nobody waits: the oldest unasked answers make room for this one.
    py::object qsize = queue.attr("qsize");
    py::object get_nowait = queue.attr("get_nowait");
    py::object empty_error;
    while (qsize().cast<Py_ssize_t>() >= kUnaskedAnswers) {
      try {
        get_nowait();
      } catch (py::error_already_set& error) {
        if (!empty_error) empty_error = py::module_::import("queue").attr("Empty");
        if (error.matches(empty_error)) break;
        throw;
      }
    }
  }
  queue.attr("put")(answer);
}

double query_timeout(py::handle self) {
  py::object value = self.attr("timeoutinterval");
  double seconds = 0.0;
  if (PyFloat_Check(value.ptr())) {
    seconds = PyFloat_AS_DOUBLE(value.ptr());
  } else if (PyLong_Check(value.ptr())) {
    seconds = PyLong_AsDouble(value.ptr());
    if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  } else {
    throw py::type_error("timeoutinterval must be a number of seconds, not " +
                         py::type::handle_of(value).attr("__name__").cast<std::string>());
  }
  if (!std::isfinite(seconds) || seconds < 0) {
    throw py::value_error("timeoutinterval must be a finite, non-negative number of seconds, not " +
                          py::repr(value).cast<std::string>());
  }
  return seconds;
}

py::object ask(py::handle self, py::handle kind, py::handle queue, const std::function<void()>& send,
               const std::function<bool(py::handle)>& matches, double timeout) {
  std::optional<py::object> answer = ask_for(self, kind, queue, send, matches, timeout);
  return answer ? std::move(*answer) : py::none();
}

std::optional<py::object> ask_for(py::handle self, py::handle kind, py::handle queue,
                                  const std::function<void()>& send,
                                  const std::function<bool(py::handle)>& matches, double timeout) {
  py::object lock = query_lock(self, kind);
  call(lock.attr("acquire"));
  // Let go on every way out; an error being raised is kept meanwhile.
  struct Release {
    py::object lock;
    ~Release() {
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      PyObject* done = PyObject_CallMethod(lock.ptr(), "release", nullptr);
      if (!done) PyErr_Clear();
      Py_XDECREF(done);
      PyErr_Restore(type, value, traceback);
    }
  } release{lock};
  // Listed before the question goes out: no answer to it is trimmed away.
  Awaiting awaiting(queue.ptr());

  drain(queue);
  send();
  py::object get = queue.attr("get");
  py::object empty_error = py::module_::import("queue").attr("Empty");
  const double deadline = monotonic() + timeout;
  for (;;) {
    const double remaining = deadline - monotonic();
    if (remaining <= 0) return std::nullopt;
    py::object answer;
    try {
      answer = call(get, {py::bool_(true), py::float_(remaining)});
    } catch (py::error_already_set& error) {
      if (error.matches(empty_error)) return std::nullopt;
      throw;
    }
    if (matches(answer)) return answer;
  }
}

// ---- registries and inputs ----------------------------------------------------------

py::list snapshot(py::handle registry) {
  PyObject* copy = PySequence_List(registry.ptr());
  if (!copy) throw py::error_already_set();
  return py::reinterpret_steal<py::list>(copy);
}

bool has_control_character(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) return false;
  const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
  const int kind = PyUnicode_KIND(text.ptr());
  const void* data = PyUnicode_DATA(text.ptr());
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace velmora::support::client
