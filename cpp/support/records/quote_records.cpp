/*
 * Declares the tick record classes from their layouts, plus the bar classes and the response
 * wrappers, and gives the data classes their constructors. For a tick record, a call from Python
 * goes through the builtin of install_list_init to fill_quote and on to fill_quote_from_list, with
 * the layout as the context passed along. The private hook instead builds the same records from
 * bytes through QuoteMaker, so that both roads can be compared on one input.
 */
#include "support/records/quote_records.hpp"

#include <array>
#include <string>
#include <vector>

#include "support/python/checks.hpp"
#include "support/records/list_init.hpp"
#include "support/records/records.hpp"

namespace velmora::support {

namespace {

// ---- the Python constructor ---------------------------------------------------

// `Kind(data)`, or `Kind(contract, data)` for foreign kinds: `data` must be
// exactly a list.
void fill_quote(PyObject* self, PyObject* const* values, const void* context) {
  // The layout install_init passed. A foreign kind binds (contract, data), so its list is
  // values[1]; otherwise the list is values[0]. The list is checked before the contract is read,
  // so with both wrong the error is the one about `data`.
  const auto& layout = *static_cast<const QuoteLayout*>(context);
  PyObject* data = values[layout.foreign ? 1 : 0];
  require_exact(data, &PyList_Type, "data");
  if (layout.foreign) {
    const QuoteContract contract = QuoteContract::of(values[0]);
    fill_quote_from_list(self, layout, data, &contract);
  } else {
    fill_quote_from_list(self, layout, data, nullptr);
  }
}

// Hands over the layout's address, which must outlive the class; it does, because the layout table
// is never freed.
void install_init(py::object cls, const QuoteLayout& layout) {
  install_list_init(cls, layout.foreign ? std::vector<const char*>{"contract", "data"}
                                        : std::vector<const char*>{"data"},
                    &fill_quote, &layout);
}

// ---- BarData ------------------------------------------------------------------

constexpr const char* kBarTexts[] = {"productId", "productkind", "date", "time"};
constexpr const char* kBarPrices[] = {"open", "high", "low", "close"};

void bar_init(py::handle self) {
  for (const char* name : kBarTexts) py::setattr(self, name, py::str(""));
  for (const char* name : kBarPrices) py::setattr(self, name, py::float_(0.0));
  py::setattr(self, "volume", py::int_(0));
}

// ---- the test hook --------------------------------------------------------------

std::vector<std::string_view> views_of(py::handle list, const char* what) {
  // The views point into the bytes objects of `list` without a copy, so the list must keep its
  // items while they are used. Sizes are taken from the objects, so a zero byte does not end a
  // field.
  require_exact(list, &PyList_Type, what);
  std::vector<std::string_view> views;
  for (py::handle item : py::reinterpret_borrow<py::list>(list)) {
    require_exact(item, &PyBytes_Type, what);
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
  record.customize([&layout](py::object cls) { install_init(cls, layout); });
  return record.finish();
}

py::object declare_quote_response(py::module_ module, const char* name, const char* doc,
                                  py::handle data_type) {
  return declare_response(module, name, doc, data_type);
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
    // One set for all modules the hook is added to, indexed by kind. The makers are never deleted,
    // so their Python references are not dropped while the process ends.
    static std::array<QuoteMaker*, kQuoteKinds> makers{};  // made on first use, kept
    static ContractMaker* contracts = nullptr;
    const QuoteLayout* layout = nullptr;
    for (const QuoteLayout* candidate : quote_layouts(module_name.c_str())) {
      // Just this module's layouts are searched: a kind of another module is a KeyError here.
      if (candidate->name == name.cast<std::string>()) layout = candidate;
    }
    if (!layout) throw py::key_error(name.cast<std::string>());
    // With no pass through the loops below, `record` would stay null.
    if (count < 1) throw py::value_error("count must be at least 1");
    QuoteMaker*& maker = makers[static_cast<std::size_t>(layout->kind)];
    if (!maker) maker = new QuoteMaker(layout->kind);
    const std::vector<std::string_view> views = views_of(fields, "fields");
    py::object record;
    if (layout->foreign) {
      if (!contracts) contracts = new ContractMaker();
      const std::vector<std::string_view> contract_views = views_of(contract, "contract");
      // Made once, so the `count` records share one contract.
      const QuoteContract item_contract = (*contracts)(contract_views);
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
  std::vector<py::object> records;
  // The classes are held here so the second pass can pair response i with record i as its data
  // type.
  for (const QuoteKindEntry& kind : kinds) records.push_back(declare_quote_record(module, kind.record));
  std::size_t i = 0;
  for (const QuoteKindEntry& kind : kinds) {
    declare_quote_response(module, kind.response, kind.doc, records[i++]);
  }
}

}  // namespace velmora::support
