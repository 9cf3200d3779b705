// The eight data kinds of the domestic futures market data, and the small
// helpers every concern of the client uses.
#include <memory>
#include <string>
#include <vector>

#include "hmtape.hpp"
#include "support/clients/client.hpp"
#include "support/clients/tape.hpp"

namespace velmora::hmtape {

namespace vs = velmora::support;
namespace tape = velmora::support::tape;

// The static is built on the first call and handed out by mutable reference, so init_kinds can
// fill in the interned names later. Rows must stand in the order of enum Kind, since kinds()[kind]
// picks a row by position: kBidOffer is 4 and the fifth row is "080".
std::array<KindInfo, kKinds>& kinds() {
  static std::array<KindInfo, kKinds> table = {{
      {"020", "20", "X020", {"21", "51"}, QuoteKind::DTickDataTrade, "on_tick_data_trade", "commodityid"},
      {"021", "21", "X021", {"25", "55"}, QuoteKind::DTickDataHighLow, "on_tick_data_high_low", "commodityid"},
      {"022", "22", nullptr, {"27", "57"}, QuoteKind::DTickDataBeforeTrade, "on_tick_data_before_trade",
       "commodityid"},
      {"023", "23", nullptr, {"26", "56"}, QuoteKind::DTickDataOpen, "on_tick_data_open", "commodityid"},
      {"080", "80", "X080", {"22", "52"}, QuoteKind::DTickDataBidOffer, "on_tick_data_bid_offer", "commodityid"},
      {"082", "82", nullptr, {"28", "58"}, QuoteKind::DTickDataBeforeBidOffer, "on_tick_data_before_bid_offer",
       "commodityid"},
      {"060", "60", "X060", {"15", nullptr}, QuoteKind::DIndexData, "on_index_data", "index_kind"},
      {"072", "72", nullptr, {"33", "63"}, QuoteKind::DTickDataSettle, "on_tick_data_settle", "commodityid"},
  }};
  return table;
}

namespace {

// Item code -> kind, for the two-character codes "00".."99".
std::array<signed char, 100> two_digit_kinds;
// Made once at import and kept for the life of the process.
std::vector<vs::QuoteMaker>* makers = nullptr;

}  // namespace

// Two-character codes are looked up by their number, four-character ones by a scan of the X codes,
// and other lengths name no kind. "51" reads slot 5 * 10 + 1 = 51, which init_kinds set to kTrade.
int kind_of_code(std::string_view code) {
  if (code.size() == 2) {
    // A character below '0' wraps round to a huge unsigned value, so the one test against 9
    // rejects both sides and the index stays within 0 to 99.
    const unsigned a = static_cast<unsigned char>(code[0]) - '0';
    const unsigned b = static_cast<unsigned char>(code[1]) - '0';
    if (a > 9 || b > 9) return -1;
    return two_digit_kinds[a * 10 + b];
  }
  if (code.size() == 4) {
    for (int k = 0; k < kKinds; ++k) {
      const char* x = kinds()[k].xcode;
      // Kinds without an X code hold nullptr, which must not reach the string comparison.
      if (x && code == x) return k;
    }
  }
  return -1;
}

// Has to run before kind_of_code or maker is used: until then the code table is all zero, which
// would read as kTrade, and makers is null.
void init_kinds(py::module_ records, py::module_ module) {
  two_digit_kinds.fill(-1);
  makers = new std::vector<vs::QuoteMaker>();
  for (int k = 0; k < kKinds; ++k) {
    KindInfo& info = kinds()[k];
    const std::string stem = std::string("i") + info.digits;
    info.slot = tape::name((stem + "_temp").c_str());
    info.queue = tape::name((stem + "_queue").c_str());
    info.registry = tape::name((stem + "_subscribes").c_str());
    info.callback_name = tape::name(info.callback);
    info.key = tape::name(info.answer_key);
    for (const char* head : info.heads) {
      // "21" and "51" both set their slots to 0, kTrade. The index kind has only "15"; its second
      // head is nullptr and is skipped.
      if (head) two_digit_kinds[(head[0] - '0') * 10 + (head[1] - '0')] = static_cast<signed char>(k);
    }
    makers->emplace_back(info.record, records);
    makers->back().named_in(module);
  }
}

// The index is not checked, so a caller must first turn away the -1 of kind_of_code, as both
// dispatch functions do.
const vs::QuoteMaker& maker(int kind) { return (*makers)[static_cast<std::size_t>(kind)]; }

bool is_x_product(py::handle id) {
  // len(id) > 5 and id[4].upper() == "X", on the text as the script gave it.
  if (PyUnicode_Check(id.ptr())) {
    // This also guards the read at index 4. "ABCDX1" has six characters and an X in fifth place,
    // so it passes; "ABCDX" has only five and does not.
    if (PyUnicode_GetLength(id.ptr()) <= 5) return false;
    const Py_UCS4 c = PyUnicode_ReadChar(id.ptr(), 4);
    if (c == 'x' || c == 'X') return true;
    // No other ASCII character upper-cases to "X", so only non-ASCII text and ids that are not str
    // take the slower Python route below.
    if (c < 0x80) return false;
  }
  if (py::len(id) <= 5) return false;
  return py::str(id[py::int_(4)].attr("upper")()).equal(py::str("X"));
}

py::str message_text(const char* name) {
  return py::module_::import("velmora.quote.hmtape").attr("Error").attr(name);
}

// `head` is the name of a QuoteSpec attribute, such as "HEAD_QUERY" or "REG_ITEM", while `code`
// goes in as it is. `separated` must agree with the code passed: true with an X code, false with a
// plain one.
py::object item_frame(py::handle self, const char* head, const char* code, bool separated,
                      py::handle productkind, py::handle productid) {
  py::object frames = module_global(self, "QuoteSpec");
  py::object settings = self.attr("_usersettings");
  return frames.attr(separated ? "xdata" : "data")(settings.attr("userid"), frames.attr(head), code, productkind,
                                                 productid);
}

void refuse_control_characters(py::handle value, const char* what) {
  if (vs::client::has_control_character(value)) {
    throw py::value_error(std::string(what) + " holds a control character");
  }
}

}  // namespace velmora::hmtape
