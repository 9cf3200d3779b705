// The domestic futures market-data client: what the files of the module
// share. The eight data kinds, their codes and the names of their
// attributes stand in one table (kinds.cpp); everything else reads it.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <string_view>

#include "support/records/quotes.hpp"
#include "support/clients/tape_client.hpp"

namespace velmora::hmtape {
namespace py = pybind11;
using support::QuoteKind;

// The kinds in the order in which an item code is tested.
enum Kind : int { kTrade, kHighLow, kBeforeTrade, kOpen, kBidOffer, kBeforeBidOffer, kIndex, kSettle };
inline constexpr int kKinds = 8;

struct KindInfo {
  const char* digits;     // "020": the kind's attribute names are i<digits>_queue, _temp, _subscribes
  const char* request;    // request code, "20"
  const char* xcode;      // X code, "X020", or nullptr
  const char* heads[2];   // item codes (second may be nullptr)
  QuoteKind record;
  const char* callback;   // the script's data callback
  const char* answer_key; // the record field that names the product
  // Interned attribute names, made at import.
  PyObject* slot = nullptr;
  PyObject* queue = nullptr;
  PyObject* registry = nullptr;
  PyObject* callback_name = nullptr;
  PyObject* key = nullptr;
};

std::array<KindInfo, kKinds>& kinds();
// The kind an item code names, or -1.
int kind_of_code(std::string_view code);
// Makes the interned names and the record makers (at import); `module` is
// the client's, whose names of the record classes the makers stand in for.
void init_kinds(py::module_ records, py::module_ module);
const support::QuoteMaker& maker(int kind);

// The product-id rule of the X codes: more than five characters and the
// fifth, upper-cased, is "X".
bool is_x_product(py::handle id);

// The permission test of every public operation: `_enabled` equals False.
using support::tape::disabled;

// Module globals, looked up at each use (tests may replace them).
using support::client::module_global;
py::str message_text(const char* name);  // Error.<name>

// A frame of the market-data service for one item request.
py::object item_frame(py::handle self, const char* head, const char* code, bool separated,
                      py::handle productkind, py::handle productid);

// Refuses a product id that holds a control character (it would forge the
// fields of a frame): raises ValueError naming `what`.
void refuse_control_characters(py::handle value, const char* what);

// The bindings of each concern.
void bind_setup(py::object cls);
void bind_subscriptions(py::object cls);
void bind_queries(py::object cls);
void bind_dispatch(py::object cls);
void bind_events(py::object cls);
void bind_bars(py::object cls);

// Re-registration of every subscription after a connect (subscriptions.cpp).
void register_again(py::handle self);
// Forgets every subscription (close).
void clear_subscriptions(py::handle self);

}  // namespace velmora::hmtape
