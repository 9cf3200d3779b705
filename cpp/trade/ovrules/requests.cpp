// The order request Send210: its 40 fields in wire order, its frame body and
// its signing text (without oridata and signdata, which carry that text and
// its signature).
#include "ovrules.hpp"

namespace ovrules {

using Default = vs::RequestField::Default;

// The module setup passes this layout's address to the record declaration, the layout publication
// and the native send step, and both converters below read it. A field added or moved here
// therefore changes the Python record, the frame body and the signing text together.
const vs::RequestLayout& send210_layout() {
  // Built on the first call and kept in a static pointer that is not freed here, so later calls
  // return the same object. The order of the entries is the wire order, so moving one shifts the
  // fields after it. The closing flag is false only for oridata and signdata, the two fields left
  // out of the signing text.
  static const vs::RequestLayout* layout = vs::make_request_layout({
      {"exectype", Default::empty_text, nullptr, true},
      {"orderno", Default::empty_text, nullptr, true},
      {"productkind", Default::empty_text, nullptr, true},
      {"brokerid", Default::empty_text, nullptr, true},
      {"investoracno", Default::empty_text, nullptr, true},
      {"subact", Default::empty_text, nullptr, true},
      {"exchange", Default::empty_text, nullptr, true},
      {"symbol", Default::empty_text, nullptr, true},
      {"maturitymonthyear", Default::empty_text, nullptr, true},
      {"putorcall", Default::empty_text, nullptr, true},
      {"strikeprice", Default::empty_text, nullptr, true},
      {"side1", Default::empty_text, nullptr, true},
      {"symbol2", Default::empty_text, nullptr, true},
      {"maturitymonthyear2", Default::empty_text, nullptr, true},
      {"putorcall2", Default::empty_text, nullptr, true},
      {"strikeprice2", Default::empty_text, nullptr, true},
      {"side2", Default::empty_text, nullptr, true},
      {"bs", Default::empty_text, nullptr, true},
      {"ordertype", Default::empty_text, nullptr, true},
      {"price", Default::zero, nullptr, true},
      {"stopprice", Default::zero, nullptr, true},
      {"orderqty", Default::zero, nullptr, true},
      {"ordercondition", Default::empty_text, nullptr, true},
      {"opencloseflag", Default::empty_text, nullptr, true},
      {"ae", Default::empty_text, nullptr, true},
      {"odrsrc", Default::constant, "ODRSRC", true},
      {"odrmedia", Default::constant, "ODRMEDIA", true},
      {"order_src", Default::constant, "ORDER_SRC", true},
      {"infor_src", Default::constant, "INFOR_SRC", true},
      {"device", Default::empty_text, nullptr, true},
      {"pricebase", Default::empty_text, nullptr, true},
      {"tradedate", Default::empty_text, nullptr, true},
      {"ip", Default::empty_text, nullptr, true},
      {"id", Default::text, "N", true},
      {"oridata", Default::empty_text, nullptr, false},
      {"signdata", Default::empty_text, nullptr, false},
      {"note", Default::empty_text, nullptr, true},
      {"op", Default::empty_text, nullptr, true},
      {"aeflag", Default::text, "0", true},
      {"loginid", Default::empty_text, nullptr, true},
  });
  return *layout;
}

// Called through the class with any object in the place of the logic (the
// order client passes itself); only the request is read.
py::bytes convert_to_bytes(py::handle, py::handle obj) { return vs::request_body(obj, send210_layout()); }

// Because oridata and signdata are left out, filling them in after signing does not alter this
// text, while convert_to_bytes does carry them. A change to another field, such as price, after
// signing would make the frame disagree with the text that was signed.
py::str convert_to_str(py::handle, py::handle obj) { return vs::signing_text(obj, send210_layout()); }

}  // namespace ovrules
