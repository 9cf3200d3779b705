#include "support/orders/state.hpp"
#include "support/orders/report_view.hpp"
#include "support/orders/order_fields.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "support/python/address_table.hpp"
#include "support/python/checks.hpp"
#include "support/python/kit.hpp"
#include "support/records/field_lists.hpp"
#include "support/python/names.hpp"
#include "support/python/own_attributes.hpp"

namespace velmora::support {

namespace {

// The width of the sequence field of an order-service frame header.
constexpr Py_ssize_t kSequenceFieldBytes = 10;
// Bookings kept for a take-back (at least this many, at most twice as many):
// far more than the requests that can be in flight between a booking and the
// failure of its send, or its refusal by the order service.
constexpr Py_ssize_t kRememberedBookings = 1024;

// lock.<method>(), called as a method call in Python code calls it: without
// making a bound method or an argument tuple.
void call_lock(py::handle lock, const char* method) { call_method(lock, name(method)); }

// Runs `step` holding self._lock. threading.Lock.acquire lets go of the GIL
// while it waits, so the holder (which needs the GIL for its step) can
// finish; the step itself never waits on anything.
template <typename Step>
auto under_sequence_lock(py::handle self, Step step) {
  py::object lock = self.attr(name("_lock"));
  call_lock(lock, "acquire");
  try {
    auto result = step();
    call_lock(lock, "release");
    return result;
  } catch (...) {
    call_lock(lock, "release");
    throw;
  }
}

py::object bookings_of(py::handle self) { return self.attr(name("_bookings")); }

}  // namespace

void init_order_state(py::handle self) {
  for (const char* index : {"_SeqData", "_NewSeqData", "_ordernoData", "_matchData", "_NetWorkidIndex"}) {
    py::setattr(self, index, py::dict());
  }
  py::setattr(self, "_order_current_serial", py::int_(0));
  py::setattr(self, "_lock", py::module_::import("threading").attr("Lock")());
  py::setattr(self, "_beginseq", py::str(""));
  py::setattr(self, "_bookings", py::dict());
  py::setattr(self, "_prefix_serials", py::dict());
}

void set_sequence_prefix(py::handle self, py::handle seq) {
  require_exact(seq, &PyUnicode_Type, "seq");
  const py::object prefix = stripped_text(seq);
  if (PyUnicode_GET_LENGTH(prefix.ptr()) == 0) return;
  under_sequence_lock(self, [&] {
    const py::object current = self.attr(name("_beginseq"));
    if (current.equal(prefix)) return true;  // the same series goes on
    // A prefix handed out again continues where its series stopped: a
    // number used once never names a second request.
    py::object serials = self.attr(name("_prefix_serials"));
    serials[current] = self.attr(name("_order_current_serial"));
    py::object serial = serials.attr(name("get"))(prefix, py::int_(0));
    py::setattr(self, "_beginseq", prefix);
    py::setattr(self, "_order_current_serial", serial);
    return true;
  });
}

namespace {

// The type of threading.Lock's locks.
PyTypeObject* plain_lock_type() {
  static PyTypeObject* type = [] {
    const py::object lock = py::module_::import("threading").attr("Lock")();
    return reinterpret_cast<PyTypeObject*>(py::type::of(lock).inc_ref().ptr());  // kept for the process
  }();
  return type;
}

// The attributes of the order state that the quick roads read and write.
OwnAttributes& state_attributes() {
  static auto* attributes = new OwnAttributes(  // kept for the process, as its interned names are
      {"_lock", "_order_current_serial", "_beginseq", "_bookings", "_SeqData", "_NewSeqData", "_ordernoData",
       "_matchData", "_NetWorkidIndex"},
      true);
  return *attributes;
}

// The instance dict that holds the state's attributes of `self`, or null
// when they may lie elsewhere (the caller takes the general road).
PyObject* plain_state_dict(py::handle self) { return state_attributes().namespace_of(self); }

// Whether `attribute` names one of the state's attributes.
bool state_attribute(py::handle attribute) { return state_attributes().covers(attribute); }

// The item `key` of an instance dict (borrowed), or null when it has none.
PyObject* own_item(PyObject* dict, py::handle key) {
  PyObject* found = PyDict_GetItemWithError(dict, key.ptr());
  if (!found && PyErr_Occurred()) throw py::error_already_set();
  return found;
}

// Whether a plain lock is held, asked of its own `locked` method without a
// method call: the method's C function, found again whenever the lock class
// changes. -1 when that method is not the plain one (ask by a call).
int plain_lock_held(PyObject* lock) {
  static unsigned int checked_version = 0;
  static PyCFunction locked = nullptr;
  PyTypeObject* type = plain_lock_type();
  if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) || type->tp_version_tag != checked_version) {
    locked = nullptr;
    PyObject* method = _PyType_Lookup(type, name("locked").ptr());
    if (!method || !Py_IS_TYPE(method, &PyMethodDescr_Type)) return -1;
    PyMethodDef* def = reinterpret_cast<PyMethodDescrObject*>(method)->d_method;
    if ((def->ml_flags & (METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL | METH_METHOD)) !=
        METH_NOARGS) {
      return -1;
    }
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return -1;
    locked = def->ml_meth;
    checked_version = type->tp_version_tag;
  }
  PyObject* answer = locked(lock, nullptr);
  if (!answer) throw py::error_already_set();
  const int held = answer == Py_False ? 0 : 1;
  Py_DECREF(answer);
  return held;
}

// The next number without a call into the lock: when `_lock` is a plain
// lock that nobody holds, and the prefix and serial are a plain text and
// int, the whole step runs without letting go of the GIL and without any
// code that could, so no other thread can take the lock in between: it is
// the acquire-step-release of the general road at a fraction of its cost.
// Null when these conditions do not hold (the caller takes that road).
py::object quick_next_sequence(py::handle self) {
  PyObject* state = plain_state_dict(self);
  if (!state) return {};
  PyObject* lock = own_item(state, name("_lock"));
  PyObject* serial = own_item(state, name("_order_current_serial"));
  PyObject* prefix = own_item(state, name("_beginseq"));
  if (!lock || !serial || !prefix) return {};
  if (Py_TYPE(lock) != plain_lock_type()) return {};
  if (!PyLong_CheckExact(serial) || !PyUnicode_CheckExact(prefix)) return {};
  int overflow = 0;
  const long long current = PyLong_AsLongLongAndOverflow(serial, &overflow);
  if (overflow || current < 0 || current >= 99999999) return {};
  const int held = plain_lock_held(lock);
  if (held < 0 ? call_method(lock, name("locked")).ptr() != Py_False : held != 0) return {};
  Py_ssize_t prefix_size = 0;
  const char* prefix_utf8 = PyUnicode_AsUTF8AndSize(prefix, &prefix_size);
  if (!prefix_utf8) throw py::error_already_set();
  // The serial's decimal digits, zero-padded to four.
  char digits[24];
  int digit_count = 0;
  for (long long rest = current + 1; rest > 0 || digit_count < 4; rest /= 10) {
    digits[sizeof digits - 1 - digit_count++] = static_cast<char>('0' + rest % 10);
  }
  std::memmove(digits, digits + sizeof digits - digit_count, static_cast<std::size_t>(digit_count));
  // Too long for the field: the general road refuses it with its message.
  if (prefix_size + digit_count > kSequenceFieldBytes) return {};
  py::object seq;
  if (PyUnicode_IS_ASCII(prefix)) {  // the usual prefix: the text is made whole, without decoding
    seq = owned(PyUnicode_New(prefix_size + digit_count, 127));
    Py_UCS1* text = PyUnicode_1BYTE_DATA(seq.ptr());
    std::memcpy(text, prefix_utf8, static_cast<std::size_t>(prefix_size));
    std::memcpy(text + prefix_size, digits, static_cast<std::size_t>(digit_count));
  } else {
    char text[2 * kSequenceFieldBytes];
    std::memcpy(text, prefix_utf8, static_cast<std::size_t>(prefix_size));
    std::memcpy(text + prefix_size, digits, static_cast<std::size_t>(digit_count));
    seq = owned(PyUnicode_DecodeUTF8(text, prefix_size + digit_count, nullptr));
  }
  const py::object next = owned(PyLong_FromLongLong(current + 1));
  if (PyDict_SetItem(state, name("_order_current_serial").ptr(), next.ptr()) != 0) throw py::error_already_set();
  return seq;
}

}  // namespace

py::str next_sequence(py::handle self) {
  if (py::object seq = quick_next_sequence(self)) return py::reinterpret_steal<py::str>(seq.release());
  return under_sequence_lock(self, [&] {
    const py::object serial = py::object(self.attr(name("_order_current_serial"))) + py::int_(1);
    std::string digits = py::str(serial);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    const py::object seq = py::object(self.attr(name("_beginseq"))) + py::str(digits);
    Py_ssize_t size = 0;
    if (!PyUnicode_Check(seq.ptr()) || !PyUnicode_AsUTF8AndSize(seq.ptr(), &size)) {
      if (PyErr_Occurred()) throw py::error_already_set();
      throw py::type_error("the sequence prefix must be a text");
    }
    if (size > kSequenceFieldBytes) {
      PyErr_Format(PyExc_OverflowError,
                   "sequence number %R does not fit the %zd-byte sequence field of the frame "
                   "header; a new prefix from the order service starts a new series",
                   seq.ptr(), kSequenceFieldBytes);
      throw py::error_already_set();
    }
    py::setattr(self, name("_order_current_serial"), serial);
    return py::reinterpret_borrow<py::str>(seq);
  });
}

// The interned name of an index attribute. Kept by its text, not its
// address: a caller may pass a text it built.
static py::handle index_name(const char* index) {
  // The indexes of the rules, found without building a key: told apart by
  // their second and fourth characters, then compared whole.
  static constexpr const char* kIndexes[] = {"_SeqData", "_NewSeqData", "_ordernoData", "_matchData",
                                             "_NetWorkidIndex"};
  const char* known = nullptr;
  if (index[0] == '_' && index[1] && index[2]) {
    switch (index[1]) {
      case 'S': known = kIndexes[0]; break;
      case 'N': known = index[3] == 'w' ? kIndexes[1] : kIndexes[4]; break;
      case 'o': known = kIndexes[2]; break;
      case 'm': known = kIndexes[3]; break;
      default: break;
    }
  }
  if (known && std::strcmp(index, known) == 0) return name(known);
  static std::unordered_map<std::string, PyObject*> names;  // kept for the process
  auto found = names.find(index);
  if (found != names.end()) return found->second;
  PyObject* interned = PyUnicode_InternFromString(index);
  if (!interned) throw py::error_already_set();
  return names.emplace(index, interned).first->second;
}

namespace {

// self.<index>: read from the instance's dict while that is where the
// state's attributes lie (state_attributes).
py::object index_of(py::handle self, const char* index) {
  return state_attributes().attribute(self, index_name(index));
}

}  // namespace

py::object index_get(py::handle self, const char* index, py::handle key) {
  const py::object map = index_of(self, index);
  py::object found;
  if (PyDict_CheckExact(map.ptr())) {
    PyObject* value = PyDict_GetItemWithError(map.ptr(), key.ptr());
    if (!value && PyErr_Occurred()) throw py::error_already_set();
    if (value) found = py::reinterpret_borrow<py::object>(value);
  } else {
    found = map.attr(name("get"))(key);
  }
  if (found && found.is_none()) return {};
  return found;
}

namespace {

// Whether `record` already carries an order number other than `orderno`
// (both without the blanks around them; an empty one names nothing yet).
bool carries_other_number(py::handle record, py::handle orderno) {
  const py::object own = stripped_text(record.attr(name("orderno")));
  const py::object named = stripped_text(orderno);
  if (!PyUnicode_Check(own.ptr()) || !PyUnicode_Check(named.ptr())) return false;
  if (PyUnicode_GET_LENGTH(own.ptr()) == 0 || PyUnicode_GET_LENGTH(named.ptr()) == 0) return false;
  return !own.equal(named);
}

}  // namespace

py::object find_order(py::handle self, py::handle seq, py::handle orderno) {
  const py::object key = stripped_text(seq);
  py::object by_seq;
  if (!equals(key, "")) by_seq = index_get(self, "_SeqData", key);
  if (!by_seq) return index_get(self, "_ordernoData", orderno);
  if (equals(stripped_text(orderno), "")) return by_seq;
  // The order number decides when the two disagree: a late report of an
  // order whose sequence number now names another order is its own order's.
  if (py::object by_number = index_get(self, "_ordernoData", orderno)) return by_number;
  if (carries_other_number(by_seq, orderno)) return {};
  return by_seq;
}

void file_created_order(py::handle self, py::handle record, py::handle seq, py::handle networkid,
                        py::handle orderno) {
  const py::object key = stripped_text(seq);
  // A sequence number that already names an order keeps naming it.
  if (!equals(key, "") && !index_get(self, "_SeqData", key)) index_put(self, "_SeqData", key, record);
  if (!equals(networkid, "")) index_put(self, "_NetWorkidIndex", networkid, record);
  index_put(self, "_ordernoData", orderno, record);
}

void index_put(py::handle self, const char* index, py::handle key, py::handle record) {
  const py::object map = index_of(self, index);
  if (PyObject_SetItem(map.ptr(), key.ptr(), record.ptr()) != 0) throw py::error_already_set();
}

void copy_fields(py::handle to, py::handle from, std::initializer_list<const char*> names) {
  const bool generic = Py_TYPE(to.ptr())->tp_setattro == PyObject_GenericSetAttr;
  for (const char* field : names) {
    PyObject* key = name(field).ptr();
    PyObject* value = PyObject_GetAttr(from.ptr(), key);
    if (!value) throw py::error_already_set();
    const int stored = generic ? PyObject_GenericSetAttr(to.ptr(), key, value) : PyObject_SetAttr(to.ptr(), key, value);
    Py_DECREF(value);
    if (stored != 0) throw py::error_already_set();
  }
}

namespace {

// The names and places of a list of report fields, found once per list (a
// list of literals lies in one place for the process) and layout; the
// list's items are kept to tell a list made elsewhere at the same address.
struct FieldPlaces {
  static constexpr std::size_t kMost = 32;
  const char* const* list = nullptr;
  const ReportLayout* layout = nullptr;
  std::size_t size = 0;
  const char* fields[kMost];
  PyObject* keys[kMost];
  std::size_t positions[kMost];
};

const FieldPlaces* field_places(const ReportLayout& layout, std::initializer_list<const char*> names) {
  static FieldPlaces places[64];  // the lists are a few dozen at most; touched under the GIL only
  if (names.size() > FieldPlaces::kMost) return nullptr;
  FieldPlaces* found = address_slot(
      places, names.begin(), &layout,
      [&](const FieldPlaces& at) { return at.list == names.begin() && at.layout == &layout; },
      [](const FieldPlaces& at) { return !at.list; });
  if (!found) return nullptr;
  FieldPlaces& slot = *found;
  bool same = slot.list && slot.size == names.size();
  for (std::size_t i = 0; same && i < names.size(); ++i) same = names.begin()[i] == slot.fields[i];
  if (same) return &slot;
  slot.list = nullptr;  // unusable until filled whole
  std::size_t i = 0;
  for (const char* field : names) {
    slot.fields[i] = field;
    slot.keys[i] = name(field).ptr();
    slot.positions[i++] = ReportView::position(layout, field);
  }
  slot.layout = &layout;
  slot.size = names.size();
  slot.list = names.begin();
  return &slot;
}

}  // namespace

void copy_fields(py::handle to, const ReportView& from, std::initializer_list<const char*> names) {
  // A plain record's attributes are its dict's items: set there, as the
  // generic assignment would after finding no descriptor of the name.
  PyObject* own = plain_record_dict(to);
  const bool generic = Py_TYPE(to.ptr())->tp_setattro == PyObject_GenericSetAttr;
  if (const FieldPlaces* places = field_places(from.layout(), names)) {
    for (std::size_t i = 0; i < places->size; ++i) {
      PyObject* key = places->keys[i];
      PyObject* value = from.at(places->positions[i]).ptr();
      const int stored = own       ? PyDict_SetItem(own, key, value)
                         : generic ? PyObject_GenericSetAttr(to.ptr(), key, value)
                                   : PyObject_SetAttr(to.ptr(), key, value);
      if (stored != 0) throw py::error_already_set();
    }
    return;
  }
  for (const char* field : names) {
    PyObject* key = name(field).ptr();
    PyObject* value = from.get(field).ptr();
    const int stored = own       ? PyDict_SetItem(own, key, value)
                       : generic ? PyObject_GenericSetAttr(to.ptr(), key, value)
                                 : PyObject_SetAttr(to.ptr(), key, value);
    if (stored != 0) throw py::error_already_set();
  }
}

py::object stripped_text(py::handle seq) {
  if (!PyUnicode_Check(seq.ptr())) return py::reinterpret_borrow<py::object>(seq);
  if (!PyUnicode_CheckExact(seq.ptr())) return seq.attr(name("strip"))();  // its own strip, if any
  // str.strip() without the method call: the same white space, and the
  // text itself when there is none to take.
  PyObject* text = seq.ptr();
  Py_ssize_t begin = 0, end = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  while (begin < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, begin))) ++begin;
  while (end > begin && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) --end;
  if (begin == 0 && end == PyUnicode_GET_LENGTH(text)) return py::reinterpret_borrow<py::object>(seq);
  PyObject* stripped = PyUnicode_Substring(text, begin, end);
  if (!stripped) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(stripped);
}

bool equals(py::handle value, const char* text) {
  if (PyUnicode_CheckExact(value.ptr())) return PyUnicode_CompareWithASCIIString(value.ptr(), text) == 0;
  return value.equal(py::str(text));
}

bool holds(py::handle value, const char* text) {
  // One ASCII character in a text of one-byte characters: found by its byte.
  PyObject* held = value.ptr();
  if (PyUnicode_CheckExact(held) && PyUnicode_IS_READY(held) && PyUnicode_KIND(held) == PyUnicode_1BYTE_KIND &&
      text[0] && !text[1] && !(text[0] & 0x80)) {
    return std::memchr(PyUnicode_1BYTE_DATA(held), text[0], static_cast<std::size_t>(PyUnicode_GET_LENGTH(held)));
  }
  const int found = PySequence_Contains(value.ptr(), name(text).ptr());
  if (found < 0) throw py::error_already_set();
  return found == 1;
}

namespace {

// A tuple of `items`, each held anew.
py::tuple tuple_of(std::initializer_list<py::handle> items) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  if (!tuple) throw py::error_already_set();
  Py_ssize_t at = 0;
  for (py::handle item : items) PyTuple_SET_ITEM(tuple, at++, Py_NewRef(item.ptr()));
  return py::reinterpret_steal<py::tuple>(tuple);
}

}  // namespace

void book_request(py::handle self, py::handle seq, const char* index, py::handle record,
                  std::vector<FieldChange> changes) {
  // A new order changes no field: its undo list is the one empty tuple.
  const py::tuple undo(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    FieldChange& change = changes[i];
    const py::handle field = name(change.name);
    if (PyObject_SetAttr(record.ptr(), field.ptr(), change.after.ptr()) != 0) throw py::error_already_set();
    PyTuple_SET_ITEM(undo.ptr(), static_cast<Py_ssize_t>(i), tuple_of({field, change.before, change.after}).release().ptr());
  }
  const py::handle index_attribute = index_name(index);
  // The index and the memory of bookings, read from the instance dict while
  // that is where they lie.
  // Both held from here: storing into the index may run a script's code.
  PyObject* state = state_attribute(index_attribute) ? plain_state_dict(self) : nullptr;
  const py::object own_index = py::reinterpret_borrow<py::object>(state ? own_item(state, index_attribute) : nullptr);
  const py::object own_bookings = py::reinterpret_borrow<py::object>(own_index ? own_item(state, name("_bookings")) : nullptr);
  py::object bookings;
  if (own_bookings) {
    if (PyObject_SetItem(own_index.ptr(), seq.ptr(), record.ptr()) != 0) throw py::error_already_set();
    bookings = own_bookings;
  } else {
    index_put(self, index, seq, record);
    bookings = bookings_of(self);
  }
  const py::object mdate = owned(PyObject_GetAttr(record.ptr(), name("mdate").ptr()));
  const py::tuple booking = tuple_of({index_attribute, record, undo, mdate});
  if (PyObject_SetItem(bookings.ptr(), seq.ptr(), booking.ptr()) != 0) throw py::error_already_set();
  // The oldest go in batches: finding the oldest entry of a dict walks past
  // every entry removed before it, so one at a time costs more with each.
  const bool plain = PyDict_CheckExact(bookings.ptr());
  const std::size_t size = plain ? static_cast<std::size_t>(PyDict_GET_SIZE(bookings.ptr())) : py::len(bookings);
  if (size > 2 * static_cast<std::size_t>(kRememberedBookings)) {
    const py::list oldest = py::list(bookings)[py::slice(0, static_cast<Py_ssize_t>(size) - kRememberedBookings, 1)];
    for (py::handle key : oldest) {
      if (!plain) {
        bookings.attr(name("pop"))(key);
      } else if (PyDict_DelItem(bookings.ptr(), key.ptr()) != 0) {
        throw py::error_already_set();
      }
    }
  }
}

bool take_back_booking(py::handle self, py::handle seq) {
  const py::object booking = bookings_of(self).attr("pop")(seq, py::none());
  if (booking.is_none()) return false;
  const auto entry = py::reinterpret_borrow<py::tuple>(booking);
  const std::string index = py::str(entry[0]);
  const py::object record = entry[1];
  if (index_get(self, index.c_str(), seq).is(record)) self.attr(index.c_str()).attr("pop")(seq);
  if (!py::object(record.attr("mdate")).is(entry[3])) return true;  // the service has spoken since
  const auto undo = py::reinterpret_borrow<py::tuple>(entry[2]);
  for (std::size_t i = undo.size(); i-- > 0;) {
    const auto change = py::reinterpret_borrow<py::tuple>(undo[i]);
    const py::object name = change[0], before = change[1];
    py::setattr(record, name, before);
  }
  return true;
}

void restore_refused_terms(py::handle self, py::handle seq) {
  const py::object booking = bookings_of(self).attr("pop")(seq, py::none());
  if (booking.is_none()) return;
  const auto entry = py::reinterpret_borrow<py::tuple>(booking);
  const py::object record = entry[1];
  const auto undo = py::reinterpret_borrow<py::tuple>(entry[2]);
  for (std::size_t i = undo.size(); i-- > 0;) {
    const auto change = py::reinterpret_borrow<py::tuple>(undo[i]);
    const py::object field = change[0];
    // The state shows the refusal; a field that a report has set since
    // holds what the service said, and stays.
    if (equals(field, "orderstatus") || equals(field, "statuscode")) continue;
    if (py::object(record.attr(field)).is(change[2])) py::setattr(record, field, change[1]);
  }
}

}  // namespace velmora::support
