// The foreign futures market-data client: what the files of the module
// share. The seven data kinds, their codes and the names of their
// attributes stand in one table (kinds.cpp); everything else reads it.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <span>
#include <string_view>

#include "support/records/quotes.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::ovtape {
namespace py = pybind11;
using support::QuoteKind;

// The kinds in the order in which a reply's end passes them on.
enum Kind : int { kTrade, kBid, kOffer, kImplied, kHighLow, kOpenClose, kSettle };
inline constexpr int kKinds = 7;

struct KindInfo {
  const char* code;      // the part code, "P1"
  const char* constant;  // its name in Format, "TICKDATATRADE"
  const char* stem;      // attributes <stem>_queue and <stem>_temp
  QuoteKind record;
  const char* callback;  // the script's data callback
  // Interned attribute names, made at import.
  PyObject* slot = nullptr;
  PyObject* queue = nullptr;
  PyObject* callback_name = nullptr;
};

std::array<KindInfo, kKinds>& kinds();
// The kind a part code names, or -1.
int kind_of_code(std::string_view code);
// Makes the interned names and the record makers (at import); `module` is
// the client's, whose names of the record classes the makers stand in for.
void init_kinds(py::module_ records, py::module_ module);
const support::QuoteMaker& maker(int kind);
// The contract that a tick record copies, from the fields of an item's first
// part (`part` is that part's text); IndexError for fewer than seven fields.
// While the client's FContract is the native class, unchanged, the record
// itself is never handed to the script, so none is built; otherwise it is
// made by that name and its values read from it.
support::QuoteContract contract_of(std::string_view part, std::span<const std::string_view> fields);

// Module globals, looked up at each use (tests may replace them).
using support::client::module_global;
py::str message_text(const char* name);  // Error.<name>
// Whether `_enabled == False` (the refusal test of the public operations).
using support::tape::disabled;

// The five texts that name a contract, in the order of a request body.
struct ContractTexts {
  py::handle exchange, symbol, ym, cp, strike;
};
// A request frame about one contract, with head QuoteSpec.<head>.
py::object contract_frame(py::handle self, const char* head, const ContractTexts& contract);
// Refuses a contract text holding a control character (it would cut or
// forge the fields of a frame): raises ValueError naming the parameter.
void refuse_control_characters(const ContractTexts& contract);
// "<label><exchange> symbol<symbol> ym<ym> cp<cp> strike<strike>", each value
// in its text form: the start of the request and answer log lines.
py::object request_line(const char* label, const ContractTexts& contract);

// The bindings of each concern.
void bind_setup(py::object cls);
void bind_subscriptions(py::object cls);
void bind_queries(py::object cls);
void bind_dispatch(py::object cls);
void bind_events(py::object cls);
void bind_bars(py::object cls);

// Registration of every subscription again after a connect (subscriptions.cpp).
void register_again(py::handle self);

}  // namespace velmora::ovtape
