// Records of foreign orders: the script's order and replace inputs, the
// response of order entry, the order record and the fill record that the
// order logic keeps and hands to the script, and the query responses.
#include "support/python/modules.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

py::object text() { return vs::builtin("str"); }
py::object real() { return vs::builtin("float"); }
py::object whole() { return vs::builtin("int"); }

void declare_order_response(py::module_ m, const char* name) {
  vs::RecordBuilder(m, name)
      .field("issend", vs::builtin("bool"), py::bool_(false))
      .text_fields({"errorcode", "errormsg", "note", "seq"})
      .finish();
}


// The contract of an order: the first leg, then the second leg of a spread
// (empty for a one-leg order).
constexpr std::initializer_list<const char*> kLegs = {
    "exchange", "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2",
    "maturitymonthyear2", "putorcall2", "strikeprice2", "side2"};

void declare_order_reply(py::module_ m) {
  vs::RecordBuilder record(m, "FOrderReply");
  record.text_fields({"seq", "networkid", "orderno", "tradedate", "ordertime", "mdate", "productkind",
                      "brokerid", "investoracno", "subact"});
  record.text_fields(kLegs);
  record.text_fields({"bs", "ordertype"});
  record.field("price", real(), py::float_(0.0)).field("stopprice", real(), py::float_(0.0));
  record.field("orderqty", whole(), py::int_(0)).field("pricebase", whole(), py::int_(0));
  record.text_fields({"ordercondition", "opencloseflag"});
  for (const char* name : {"nomatchqty", "matchqty", "delqty"}) record.field(name, whole(), py::int_(0));
  record.text_fields({"statuscode", "orderstatus", "rawstatus", "ae", "odrsrc", "odrmedia",
                      "order_src", "op", "aeflag", "loginid", "note"});
  record.finish();
}

void declare_match_reply(py::module_ m) {
  vs::RecordBuilder record(m, "FMatchReply");
  record.text_fields({"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                      "productkind"});
  record.text_fields(kLegs);
  record.text_fields({"bs"});
  record.field("matchprice", real(), py::float_(0.0)).field("matchqty", whole(), py::int_(0));
  record.field("matchseq", text(), py::str("")).field("pricebase", whole(), py::int_(0));
  record.text_fields({"mdate", "note"});
  record.finish();
}

// The script names the account and the first leg of a new order; a one-leg
// order leaves the second leg out.
void declare_order_object(py::module_ m) {
  vs::RecordBuilder record(m, "FOrderObject");
  for (const char* name : {"actno", "subactno", "exchange", "symbol", "maturitymonthyear", "putorcall",
                           "strikeprice", "side1"}) {
    record.field(name, text());
  }
  record.text_fields({"symbol2", "maturitymonthyear2", "putorcall2", "strikeprice2", "side2", "bs",
                      "ordertype"});
  record.field("price", real(), py::float_(0.0)).field("stopprice", real(), py::float_(0.0));
  record.field("orderqty", whole(), py::int_(0));
  record.text_fields({"ordercondition", "opencloseflag"});
  record.field("hmdeal", text(), py::str("N")).field("note", text(), py::str(""));
  record.finish();
}

void declare_replace_object(py::module_ m) {
  vs::RecordBuilder record(m, "FReplaceObject");
  record.field("replacetype", text()).field("actno", text()).field("orderno", text());
  record.text_fields({"ordercondition", "ordertype"});
  record.field("price", real(), py::float_(0.0)).field("stopprice", real(), py::float_(0.0));
  record.field("orderqty", whole(), py::int_(0)).field("note", text(), py::str(""));
  record.finish();
}



}  // namespace

PYBIND11_MODULE(ovrecs, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "Records of foreign orders and fills.";
  vs::import_names(m, "dataclasses", {"dataclass"});
  declare_order_object(m);
  declare_replace_object(m);
  declare_order_response(m, "FOrderResponse");
  declare_order_reply(m);
  declare_match_reply(m);
  vs::declare_response(m, "FQueryReplyResponse", "", vs::builtin("list"));
  vs::declare_response(m, "FQueryMatchResponse", "", vs::builtin("list"));
}
