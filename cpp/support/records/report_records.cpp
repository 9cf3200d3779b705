/*
 * Turns four compact field lists into report layouts, and from those layouts declares the Python
 * classes and fills their instances. The layouts are built once, on first use, and constructors
 * and makers then keep pointers to them for the life of the process. Whether the input is a Python
 * list or raw Big5 views, every record is filled by the same loop, so reading order and the state
 * left by a failed read are the same. Declaring a class also remembers it by kind; make_report
 * later compares against that to choose between filling directly and calling the class.
 */
#include "support/records/report_records.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/python/checks.hpp"
#include "support/records/list_init.hpp"
#include "support/python/names.hpp"

namespace velmora::support {

namespace {

// `fields`: the names in reading order, position 0 first, separated by
// blanks; ":f" marks a float (Common.parse_float), ":i" an integer
// (Common.parse_number), ":s" a text stripped of white space.
ReportLayout report_of(ReportKind kind, const char* name, const char* doc, std::string_view fields) {
  ReportLayout layout{kind, name, doc, {}, {}};
  int position = 0;
  while (!fields.empty()) {
    // With no blank left, find gives npos and the clamp makes the rest of the text the last name.
    // The same clamp on the prefix keeps the removal within the view.
    const std::size_t end = std::min(fields.find(' '), fields.size());
    std::string field(fields.substr(0, end));
    fields.remove_prefix(std::min(end + 1, fields.size()));
    // Doubled blanks give an empty piece, which uses up no position.
    if (field.empty()) continue;
    Conversion conversion = Conversion::text;
    const char* declared = "str";
    if (const std::size_t mark = field.find(':'); mark != std::string::npos) {
      // For "price:f" the mark is at 5: the letter is read first, then the resize cuts the name to
      // "price".
      const char kind_mark = field[mark + 1];
      field.resize(mark);
      if (kind_mark == 'f') conversion = Conversion::common_float, declared = "float";
      if (kind_mark == 'i') conversion = Conversion::common_number, declared = "int";
      if (kind_mark == 's') conversion = Conversion::stripped_text;
    }
    // The position counts names from 0 and is the index read from the report, so inserting a name
    // in the middle of a list shifts all the later ones.
    layout.fields.push_back({field, declared, position++, conversion, interned_name(field)});
  }
  // The shortest list, Response301, has 32 names, so each of the four layouts gets its key
  // template here.
  if (layout.fields.size() > kSharedKeysLimit) {
    std::vector<PyObject*> keys;
    for (const ListedField& field : layout.fields) keys.push_back(field.key);
    layout.keys = KeyedDict(keys);
  }
  return layout;
}

std::vector<ReportLayout>* build_report_layouts() {
  auto* all = new std::vector<ReportLayout>();  // lives as long as the process
  // Each literal piece but the last must end in a blank, or the names on both sides of the join
  // would merge into one and move every later position.
  all->push_back(report_of(
      ReportKind::Response300, "Response300", "回報資料",
      "tradeseq networkid orinetworkid exectype ordertime orderno productkind brokerid "
      "investoracno subact productid bs ordertype price:f orderqty:i ordercondition opencloseflag "
      "befsqty:i leavesqty:i statuscode orderstatus ordernoserialno orderreplyserialno ae odrsrc "
      "odrmedia order_src flowgroup tradedate acccountdate note op aeflag loginid sourcecode "
      "oriseq:s"));
  all->push_back(report_of(
      ReportKind::Response301, "Response301", "成回",
      "tradeseq networkid orinetworkid exectype matchtime orderno productkind brokerid "
      "investoracno subact productid bs matchprice:f matchqty:i opencloseflag befsqty:i "
      "leavesqty:i cumqty:i execid ae productid1 bs1 matchprice1:f matchqty1:i productid2 bs2 "
      "matchprice2:f matchqty2:i cuttype flowgroup tradedate accountdate"));
  all->push_back(report_of(
      ReportKind::Response310, "Response310", "回報資料",
      "tradeseq networkid exectype ordertime orderno productkind brokerid investoracno subact "
      "exchange symbol maturitymonthyear putorcall strikeprice side1 symbol2 maturitymonthyear2 "
      "putorcall2 strikeprice2 side2 bs ordertype price:f stopprice:f orderqty:i ordercondition "
      "opencloseflag befsqty:i leavesqty:i cumqty:i statuscode orderstatus ae odrsrc odrmedia "
      "order_src tradedate pricebase:i note op aeflag loginid"));
  all->push_back(report_of(
      ReportKind::Response311, "Response311", "成回",
      "tradeseq networkid exectype matchtime orderno productkind brokerid investoracno subact "
      "exchange symbol maturitymonthyear putorcall strikeprice side1 symbol2 maturitymonthyear2 "
      "putorcall2 strikeprice2 side2 bs opencloseflag matchprice:f matchqty:i befsqty:i "
      "leavesqty:i cumqty:i ae exectranstype execid ordexecid tradedate pricebase:i"));
  // Layouts are looked up by using the kind as an index, so the order of the calls above must
  // match the enum. A mismatch throws on first use instead of reading reports with the wrong
  // layout.
  for (std::size_t i = 0; i < all->size(); ++i) {
    if (static_cast<std::size_t>((*all)[i].kind) != i) throw std::logic_error("report layouts out of order");
  }
  return all;
}

const std::vector<ReportLayout>& report_layouts() {
  static const std::vector<ReportLayout>* all = build_report_layouts();
  return *all;
}

// An empty attribute dict of a record whose class keeps the generic store,
// or null.
py::object empty_dict_of(PyObject* record) {
  // A class with its own __setattr__ must see each assignment, so it gets null here and is filled
  // field by field.
  if (Py_TYPE(record)->tp_setattro != PyObject_GenericSetAttr) return {};
  py::object own = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(record, nullptr));
  if (!own) throw py::error_already_set();
  // A record that already has attributes, such as one whose __init__ is run a second time, would
  // lose them if its dict were replaced.
  return PyDict_GET_SIZE(own.ptr()) == 0 ? own : py::object();
}

void fill_report(PyObject* record, const ReportLayout& layout, const FieldSource& source) {
  if (layout.fields.size() > kSharedKeysLimit && empty_dict_of(record)) {
    // Made with all its keys at once and put in place whole, instead of
    // growing field by field; a field that cannot be read leaves the ones
    // before it set and no later one, as the field-by-field store would.
    const py::object fields = layout.keys.copy();
    auto put_in_place = [&] {
      if (PyObject_GenericSetDict(record, fields.ptr(), nullptr) != 0) throw py::error_already_set();
    };
    // Counts the fields stored so far. If a Response300 list has 5 entries, the read at position 5
    // throws with the count at 5, and the keys at 5 to 35 are deleted before the dict is put in
    // place.
    std::size_t read = 0;
    try {
      for (const ListedField& field : layout.fields) {
        const py::object value = source.read(static_cast<std::size_t>(field.position), field.conversion);
        // The key is already in the copied dict, so this replaces a value without growing the dict
        // or changing its order.
        if (PyDict_SetItem(fields.ptr(), field.key, value.ptr()) != 0) throw py::error_already_set();
        ++read;
      }
    } catch (...) {
      for (std::size_t i = read; i < layout.fields.size(); ++i) PyDict_DelItem(fields.ptr(), layout.fields[i].key);
      put_in_place();
      throw;
    }
    put_in_place();
    return;
  }
  for (const ListedField& field : layout.fields) {
    const py::object value = source.read(static_cast<std::size_t>(field.position), field.conversion);
    store_field(record, field.key, value.ptr());
  }
}

// The context is the layout pointer handed over in declare_report_record; it stays valid because
// layouts are never freed.
void fill_report_from_list(PyObject* self, PyObject* const* values, const void* context) {
  require_exact(values[0], &PyList_Type, "data");
  fill_report(self, *static_cast<const ReportLayout*>(context), ListSource(values[0]));
}

// The views point into the bytes objects without copying, so the list must keep those objects
// alive for as long as the views are used.
std::vector<std::string_view> byte_views(py::handle list) {
  require_exact(list, &PyList_Type, "fields");
  std::vector<std::string_view> views;
  for (py::handle item : py::reinterpret_borrow<py::list>(list)) {
    require_exact(item, &PyBytes_Type, "fields");
    views.emplace_back(PyBytes_AS_STRING(item.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(item.ptr())));
  }
  return views;
}

// The classes declare_report_record made, by kind, as declared: kept for
// the process (module classes are never unloaded).
const RecordType* declared_reports[4] = {};

// Until a class has been declared for the kind the entry is null and the answer is false, which
// sends make_report to the plain call.
bool is_declared_pristine(ReportKind kind, PyObject* cls) {
  const RecordType* declared = declared_reports[static_cast<std::size_t>(kind)];
  return declared && declared->unchanged(cls);
}

}  // namespace

const ReportLayout& report_layout(ReportKind kind) { return report_layouts()[static_cast<std::size_t>(kind)]; }

py::object declare_report_record(py::handle scope, ReportKind kind) {
  const ReportLayout& layout = report_layout(kind);
  RecordBuilder record(scope, layout.name);
  record.plain().doc(layout.doc);
  for (const ListedField& field : layout.fields) record.field(field.name, builtin(field.type));
  // Capturing by reference is sound only because the layout outlives the class; its address also
  // becomes the constructor's context.
  record.customize([&layout](py::object cls) {
    install_list_init(cls, {"data"}, &fill_report_from_list, &layout);
  });
  // The customize step has to run before the RecordType is made, since that records the
  // constructor as declared.
  py::object cls = record.finish();
  // An earlier one is kept too: it may still be compared with.
  declared_reports[static_cast<std::size_t>(kind)] = new RecordType(cls);
  return cls;
}

py::object make_report(ReportKind kind, py::handle cls, py::handle fields) {
  // Anything but an exact list also goes through the call, so the class's own constructor decides
  // what to do with it.
  if (!PyList_CheckExact(fields.ptr()) || !is_declared_pristine(kind, cls.ptr())) {
    return py::reinterpret_borrow<py::object>(cls)(fields);
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  static PyObject* no_args = PyTuple_New(0);
  // Calling tp_new alone allocates the instance without running __init__; the fill below takes its
  // place. If a read throws, the half-filled record is dropped and the caller gets only the
  // exception.
  py::object record = py::reinterpret_steal<py::object>(type->tp_new(type, no_args, nullptr));
  if (!record) throw py::error_already_set();
  fill_report(record.ptr(), report_layout(kind), ListSource(fields.ptr()));
  return record;
}

bool is_declared_report_class(ReportKind kind, py::handle cls) { return is_declared_pristine(kind, cls.ptr()); }

ReportMaker::ReportMaker(ReportKind kind, py::object cls)
    : layout_(&report_layout(kind)), type_(std::move(cls)) {
  require_fields(type_, layout_->fields, layout_->name);
}

// The views are decoded while the fields are read, so the bytes behind them need to live only
// until this returns.
py::object ReportMaker::operator()(std::span<const std::string_view> fields) const {
  py::object record = type_.blank();
  fill_report(record.ptr(), *layout_, ViewSource(fields, FieldText::big5));
  return record;
}

void require_number(py::handle value, const char* field, bool count) {
  PyObject* v = value.ptr();
  // Python's bool is a subclass of int, so True would otherwise pass as 1.
  const bool whole = PyLong_Check(v) && !PyBool_Check(v);
  bool fine = whole;
  if (count && whole) {
    // Comparing as Python objects works for ints too large for a C integer; a negative result
    // means the comparison itself raised.
    const int negative = PyObject_RichCompareBool(v, py::int_(0).ptr(), Py_LT);
    if (negative < 0) throw py::error_already_set();
    fine = negative == 0;
  } else if (!count && !whole && PyFloat_Check(v)) {
    // As a price, 2.5, 3 and -1 pass while NaN, infinity and True are refused. As a count, 3
    // passes but -1, True and 3.0 are refused.
    fine = std::isfinite(PyFloat_AS_DOUBLE(v));
  }
  if (fine) return;
  PyErr_Format(PyExc_ValueError, "report field '%s' is not %s: %R", field,
               count ? "a count of lots" : "a finite price", v);
  throw py::error_already_set();
}

// The classes are looked up in the scope right now, so they must be declared before this call, and
// one replaced there later is not picked up. The hook shares ownership of the makers and so keeps
// them alive.
void add_native_report_hook(py::module_ module, py::handle scope, std::vector<ReportKind> kinds) {
  auto makers = std::make_shared<std::vector<std::pair<std::string, ReportMaker>>>();
  for (ReportKind kind : kinds) {
    const char* name = report_layout(kind).name;
    makers->emplace_back(name, ReportMaker(kind, scope.attr(name)));
  }
  auto hook = [makers](const std::string& name, py::handle fields, long count) {
    for (const auto& [candidate, maker] : *makers) {
      if (candidate != name) continue;
      // Checked after the name, so an unknown name raises KeyError whatever the count. At least
      // one pass also means the returned record is never null.
      if (count < 1) throw py::value_error("count must be at least 1");
      const std::vector<std::string_view> views = byte_views(fields);
      py::object record;
      // The same views serve every pass, and each new record releases the one before it.
      for (long i = 0; i < count; ++i) record = maker(views);
      return record;
    }
    throw py::key_error(name);
  };
  module.attr("_native_report") = py::cpp_function(hook, py::name("_native_report"), py::arg("name"),
                                                   py::arg("fields"), py::arg("count") = 1);
}

}  // namespace velmora::support
