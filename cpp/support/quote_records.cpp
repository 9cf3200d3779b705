/*
 * Declares the Python record classes for quotes and bars and gives them native constructors. A
 * quote class is built from its QuoteLayout, and install_init attaches quote_init together with a
 * capsule that tells it which layout to fill. quote_init sorts out the arguments itself, then
 * hands the list to fill_quote_from_list. Bar records get a constructor that only sets defaults.
 * The hook at the end builds records from bytes through QuoteMaker instead, without going through
 * quote_init.
 */
#include "support/quote_records.hpp"

#include <array>
#include <string>
#include <vector>

#include "support/checks.hpp"
#include "support/errors.hpp"
#include "support/records.hpp"

namespace velmora::support {

namespace {

// ---- the Python constructor ---------------------------------------------------
//
// Whoever builds records from Python lists (scripts, Python-level code) pays
// this per record, so the constructor is a plain fast-call builtin bound as a
// method rather than a pybind11 function: it binds `data` (and `contract`) by
// position or keyword with the interpreter's own messages and goes straight
// to the filling code that QuoteMaker uses too.

struct InitContext {
  // Not owned: the layout has to outlive every class whose constructor holds this context.
  const QuoteLayout* layout;
  std::string qualname;
};

// Joins the names as the interpreter's messages do: two give "'contract' and 'data'", while three
// would have commas and ", and " before the last.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += i + 1 == names.size() ? (names.size() > 2 ? ", and " : " and ") : ", ";
    text += std::string("'") + names[i] + "'";
  }
  return text;
}

// Sets the TypeError and returns null, so a caller can return the result straight to the
// interpreter.
PyObject* argument_error(const InitContext& context, const std::string& detail) {
  PyErr_SetString(PyExc_TypeError, (context.qualname + ".__init__() " + detail).c_str());
  return nullptr;
}

// The capsule arrives as the builtin's bound self; the record being initialised is args[0]. nargs
// therefore counts the record as well, and the keyword values follow the positional ones in args.
PyObject* quote_init(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto& context = *static_cast<const InitContext*>(PyCapsule_GetPointer(capsule, nullptr));
  const bool foreign = context.layout->foreign;
  static const char* const kPartParams[] = {"contract", "data"};
  static const char* const kItemParams[] = {"data"};
  const char* const* params = foreign ? kPartParams : kItemParams;
  const Py_ssize_t wanted = foreign ? 2 : 1;
  if (nargs < 1) return argument_error(context, "missing 1 required positional argument: 'self'");
  if (nargs - 1 > wanted) {
    // Both numbers include self: a layout that is not foreign, called with two values, reports
    // "takes 2 positional arguments but 3 were given".
    return argument_error(context, "takes " + std::to_string(wanted + 1) +
                                       " positional arguments but " + std::to_string(nargs) +
                                       " were given");
  }
  std::array<PyObject*, 2> values{nullptr, nullptr};
  // Shifted by one to skip self, so values lines up with params. The count check above keeps the
  // index within the array.
  for (Py_ssize_t i = 1; i < nargs; ++i) values[i - 1] = args[i];
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t at = -1;
    for (Py_ssize_t p = 0; p < wanted; ++p) {
      if (PyUnicode_CompareWithASCIIString(name, params[p]) == 0) at = p;
    }
    if (at < 0) {
      // %S, not the name's UTF-8: a keyword name may hold lone surrogates,
      // which have no UTF-8 form.
      PyErr_Format(PyExc_TypeError, "%s.__init__() got an unexpected keyword argument '%S'",
                   context.qualname.c_str(), name);
      return nullptr;
    }
    // A filled slot means that the parameter also came by position or, in principle, by an earlier
    // keyword.
    if (values[at]) {
      return argument_error(context, std::string("got multiple values for argument '") +
                                         params[at] + "'");
    }
    values[at] = args[nargs + k];
  }
  // Gathered in full before reporting, so one message names every absent parameter.
  std::vector<const char*> missing;
  for (Py_ssize_t p = 0; p < wanted; ++p) {
    if (!values[p]) missing.push_back(params[p]);
  }
  if (!missing.empty()) {
    return argument_error(context, "missing " + std::to_string(missing.size()) +
                                       " required positional argument" +
                                       (missing.size() > 1 ? "s: " : ": ") + quoted_list(missing));
  }

  PyObject* self = args[0];
  // data is the last parameter in both forms: index 1 after a contract, index 0 alone.
  PyObject* data = values[wanted - 1];
  // The interpreter calls this function through a C pointer, so no C++ exception may leave it;
  // each becomes a Python error and a null return.
  try {
    require_exact(data, &PyList_Type, "data");
    if (foreign) {
      const QuoteContract contract = QuoteContract::of(values[0]);
      fill_quote_from_list(self, *context.layout, data, &contract);
    } else {
      fill_quote_from_list(self, *context.layout, data, nullptr);
    }
  } catch (...) {
    set_python_error(std::current_exception());
    return nullptr;
  }
  Py_RETURN_NONE;
}

// The text signatures let inspect (and the data-class docstring) show the
// parameters; "$module" stands for the bound context.
PyMethodDef kItemInit = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&quote_init)),
                         METH_FASTCALL | METH_KEYWORDS, "__init__($module, self, data)\n--\n\n"};
// Separate from kItemInit only for the signature shown: both run quote_init, which picks its
// parameters from the layout.
PyMethodDef kPartInit = {"__init__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&quote_init)),
                         METH_FASTCALL | METH_KEYWORDS,
                         "__init__($module, self, contract, data)\n--\n\n"};

void install_init(py::object cls, const QuoteLayout& layout) {
  auto* context = new InitContext{&layout, cls.attr("__qualname__").cast<std::string>()};
  // From here the capsule owns the context and frees it when the capsule goes. If creating it
  // fails, the context has to be deleted by hand.
  PyObject* capsule = PyCapsule_New(context, nullptr, [](PyObject* self) {
    delete static_cast<InitContext*>(PyCapsule_GetPointer(self, nullptr));
  });
  if (!capsule) {
    delete context;
    throw py::error_already_set();
  }
  py::object owner = py::reinterpret_steal<py::object>(capsule);
  PyMethodDef* def = layout.foreign ? &kPartInit : &kItemInit;
  // The function takes its own reference to the capsule, so the context lives as long as the
  // constructor does. It also keeps a pointer to def, which is why the definitions are static.
  py::object function = py::reinterpret_steal<py::object>(
      PyCFunction_NewEx(def, owner.ptr(), cls.attr("__module__").ptr()));
  if (!function) throw py::error_already_set();
  // A builtin function does not bind to an instance by itself; this wrapper makes it receive the
  // record as its first argument.
  py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
  if (!method) throw py::error_already_set();
  cls.attr("__init__") = method;
}

// ---- BarData ------------------------------------------------------------------

constexpr const char* kBarTexts[] = {"productId", "productkind", "date", "time"};
// These lists drive both the field declarations and bar_init, so a name added here is declared and
// given its default together.
constexpr const char* kBarPrices[] = {"open", "high", "low", "close"};

void bar_init(py::handle self) {
  for (const char* name : kBarTexts) py::setattr(self, name, py::str(""));
  for (const char* name : kBarPrices) py::setattr(self, name, py::float_(0.0));
  py::setattr(self, "volume", py::int_(0));
}

// ---- the test hook --------------------------------------------------------------

std::vector<std::string_view> views_of(py::handle list, const char* what) {
  require_exact(list, &PyList_Type, what);
  std::vector<std::string_view> views;
  for (py::handle item : py::reinterpret_borrow<py::list>(list)) {
    require_exact(item, &PyBytes_Type, what);
    // The views point into the bytes objects and copy nothing, so the items have to stay alive
    // while the views are in use.
    views.emplace_back(PyBytes_AS_STRING(item.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(item.ptr())));
  }
  return views;
}

}  // namespace

py::object declare_quote_record(py::module_ module, QuoteKind kind) {
  const QuoteLayout& layout = quote_layout(kind);
  RecordBuilder record(module, layout.name);
  if (layout.doc) record.doc(layout.doc);
  for (const QuoteField& field : layout.fields) record.field(field.name, builtin(field.type));
  // The layout is captured by reference and its address goes on into the constructor's context.
  record.customize([&layout](py::object cls) { install_init(cls, layout); });
  return record.finish();
}

py::object declare_quote_response(py::module_ module, const char* name, const char* doc,
                                  py::handle data_type) {
  return RecordBuilder(module, name)
      .doc(doc)
      .field("ok", builtin("bool"))
      .field("error", builtin("str"))
      .field("data", py::reinterpret_borrow<py::object>(data_type))
      .finish();
}

void declare_bar_records(py::module_ module) {
  RecordBuilder bar(module, "BarData");
  bar.doc("K線資料物件");
  for (const char* name : kBarTexts) bar.field(name, builtin("str"));
  for (const char* name : kBarPrices) bar.field(name, builtin("float"));
  bar.field("volume", builtin("int"));
  bar.customize([](py::object cls) {
    cls.attr("__init__") = py::cpp_function(&bar_init, py::name("init"), py::is_method(cls));
  });
  bar.finish();
  declare_quote_response(module, "BarDataResponse", "K線資料回覆物件", builtin("list"));
}

void add_native_record_hook(py::module_ module) {
  const std::string module_name = module.attr("__name__").cast<std::string>();
  auto hook = [module_name](py::str name, py::handle fields, py::handle contract, long count) {
    // Shared by every module that gets this hook, with one maker for each quote kind, indexed by
    // the kind's number.
    static std::array<QuoteMaker*, kQuoteKinds> makers{};  // made on first use, kept
    static ContractMaker* contracts = nullptr;
    const QuoteLayout* layout = nullptr;
    for (const QuoteLayout* candidate : quote_layouts(module_name.c_str())) {
      if (candidate->name == name.cast<std::string>()) layout = candidate;
    }
    if (!layout) throw py::key_error(name.cast<std::string>());
    // Zero rounds would leave record an empty handle, with no object to return.
    if (count < 1) throw py::value_error("count must be at least 1");
    QuoteMaker*& maker = makers[static_cast<std::size_t>(layout->kind)];
    if (!maker) maker = new QuoteMaker(layout->kind);
    const std::vector<std::string_view> views = views_of(fields, "fields");
    py::object record;
    if (layout->foreign) {
      if (!contracts) contracts = new ContractMaker();
      // Only foreign layouts read the contract; for them the default None fails the exact list
      // check.
      const std::vector<std::string_view> contract_views = views_of(contract, "contract");
      const QuoteContract item_contract = (*contracts)(contract_views);
      // Every round builds a fresh record and drops the one before: a count of 3 makes three and
      // returns the third.
      for (long i = 0; i < count; ++i) record = (*maker)(item_contract, views);
    } else {
      for (long i = 0; i < count; ++i) record = (*maker)(views);
    }
    return record;
  };
  module.attr("_native_record") =
      py::cpp_function(hook, py::name("_native_record"), py::arg("name"), py::arg("fields"),
                       py::arg("contract") = py::none(), py::arg("count") = 1);
}

void declare_quote_kinds(py::module_ module, std::initializer_list<QuoteKindEntry> kinds) {
  // All record classes are declared before any response class, and kept in the order of kinds so
  // that i pairs each response with its own record type.
  std::vector<py::object> records;
  for (const QuoteKindEntry& kind : kinds) records.push_back(declare_quote_record(module, kind.record));
  std::size_t i = 0;
  for (const QuoteKindEntry& kind : kinds) {
    declare_quote_response(module, kind.response, kind.doc, records[i++]);
  }
}

}  // namespace velmora::support
