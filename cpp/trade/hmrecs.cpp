// Records of domestic orders: the script's order and replace inputs, the
// response of order entry, the order record and the fill record that the
// order logic keeps and hands to the script, and the query responses.
#include "support/python/modules.hpp"
#include "support/records/records.hpp"
#include "support/python/errors.hpp"

namespace py = pybind11;
namespace vs = velmora::support;

namespace {

// Builds the Python record classes of the domestic order path, one helper per record, each adding
// fields to a RecordBuilder and closing it with finish(). A field given two arguments must be
// supplied by whoever creates the record; a third argument is its default. The required fields
// come first, as dataclasses demand. Field names are a contract: the order logic and the client's
// key lists reach them by string.
py::object text() { return vs::builtin("str"); }
py::object real() { return vs::builtin("float"); }
py::object whole() { return vs::builtin("int"); }

void declare_order_response(py::module_ m, const char* name) {
  vs::RecordBuilder(m, name)
      .field("issend", vs::builtin("bool"), py::bool_(false))
      .text_fields({"errorcode", "errormsg", "note", "seq"})
      .finish();
}

// Carries every name in kReplyKeys plus op, which the web query does not list.
void declare_order_reply(py::module_ m) {
  vs::RecordBuilder record(m, "DOrderReply");
  record.text_fields({"brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact",
                      "productkind", "productid", "bs", "ordertype"});
  record.field("price", real(), py::float_(0.0));
  // Whole numbers from the start, because fills calculate with them: 10 ordered, 4 filled and 1
  // deleted leave 5 open. An orderqty of 0 makes apply_fill leave nomatchqty as it was.
  for (const char* name : {"orderqty", "nomatchqty", "matchqty", "delqty"}) {
    record.field(name, whole(), py::int_(0));
  }
  record.text_fields({"ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src",
                      "tradedate", "note", "aeflag", "loginid", "mdate", "orderstatus", "statuscode",
                      "seq", "rawstatus", "op"});
  record.finish();
}

void declare_match_reply(py::module_ m) {
  vs::RecordBuilder record(m, "DMatchReply");
  record.text_fields({"brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact",
                      "productkind", "productid", "bs"});
  record.field("matchprice", real(), py::float_(0.0));
  record.field("matchqty", whole(), py::int_(0));
  // Text, since fill_record stores the report's execid here; the two matchpricefoot fields take
  // its matchprice1 and matchprice2.
  record.field("matchseq", text(), py::str(""));
  record.field("matchpricefoot1", real(), py::float_(0.0));
  record.field("matchpricefoot2", real(), py::float_(0.0));
  // mdate is stamped by fill_record with the local handling time and is absent from kMatchKeys.
  record.text_fields({"note", "mdate"});
  record.finish();
}

// The script names every term of a new order; only the day-trade flag and the
// note may be left out.
void declare_order_object(py::module_ m) {
  vs::RecordBuilder record(m, "DOrderObject");
  for (const char* name : {"actno", "subactno", "productid", "bs", "ordertype"}) record.field(name, text());
  record.field("price", real()).field("orderqty", whole());
  record.field("ordercondition", text()).field("opencloseflag", text());
  record.field("hmdeal", text(), py::str("N")).field("note", text(), py::str(""));
  record.finish();
}

// Unlike a new order, a replace must name its note. Price may be left out, but it then reads 0.0,
// the same as a price of zero given on purpose.
void declare_replace_object(py::module_ m) {
  vs::RecordBuilder record(m, "DReplaceObject");
  record.field("replacetype", text()).field("orderno", text()).field("orderqty", whole());
  record.field("actno", text()).field("note", text());
  record.field("ordertype", text(), py::str(""));
  record.field("price", real(), py::float_(0.0));
  record.field("ordercondition", text(), py::str(""));
  record.finish();
}



}  // namespace

PYBIND11_MODULE(hmrecs, m) {
  velmora::support::install_error_translation(m);
  m.doc() = "Records of domestic orders and fills.";
  // Imported ahead of the declarations, which build their classes in this module.
  vs::import_names(m, "dataclasses", {"dataclass"});
  declare_order_object(m);
  declare_replace_object(m);
  declare_order_response(m, "DOrderResponse");
  declare_order_reply(m);
  declare_match_reply(m);
  // The data of both query responses is declared as a list; the reload walks it row by row and
  // also accepts None as nothing to load.
  vs::declare_response(m, "DQueryReplyResponse", "", vs::builtin("list"));
  vs::declare_response(m, "DQueryMatchResponse", "", vs::builtin("list"));
}
