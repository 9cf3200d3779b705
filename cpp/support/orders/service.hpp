// What the two order clients (Hmdeal, Ovdeal) share beyond the client
// skeleton of support/clients/client.hpp: reading the order service's frames, the
// report subscriptions sent after its confirmation, the query values of the
// history routes and the working-order reload's swap of the order indexes.
#pragma once
#include <pybind11/pybind11.h>

#include <span>
#include <string>
#include <string_view>

namespace velmora::support::order_client {
namespace py = pybind11;

// ---- received frames ----------------------------------------------------------

// One frame of the order service as the link delivered it: the header read in
// plain, the body restored when the header's `encode` field reads "1".
class ServiceFrame {
 public:
  // Raises ValueError for fewer bytes than a header and an end byte.
  // `message` (bytes) must outlive the frame: a body sent plain is read
  // where it lies.
  explicit ServiceFrame(py::handle message);
  ServiceFrame(const ServiceFrame&) = delete;
  ServiceFrame& operator=(const ServiceFrame&) = delete;

  char head() const { return bytes_[0]; }
  // Header fields decoded strictly as UTF-8 (blanks kept).
  py::str seq() const;
  // The first five bytes of the `seq` field, as sent: the sequence prefix a
  // connection confirmation assigns.
  std::string_view seq_prefix() const;
  py::str function() const;
  // function() == code, without decoding the field while both are ASCII and
  // `code` is exactly a text; raises as function() does.
  bool function_is(py::handle code) const;
  py::str return_code() const;
  // The function field as the bytes it was sent as.
  std::string_view function_field() const;
  // The body as restored, without the end byte.
  std::string_view body() const;
  // Whether the body is plain Big5 that the client's table reads; judged
  // once per frame.
  bool big5_readable() const;
  // The body decoded strictly as Big5 and split at every 0x01: every part in
  // its place, empty ones included. Made once per frame, when first asked for.
  py::list fields() const;
  // The parts of a readable body as bytes, split as fields() splits: the
  // first `capacity` of them in `parts`; returns how many there are.
  std::size_t body_parts(std::string_view* parts, std::size_t capacity) const;
  // The text fields() holds for the part `bytes` at `position` (`ascii`:
  // whether its bytes are all below 0x80).
  py::object part_text(std::size_t position, std::string_view bytes, bool ascii) const;

 private:
  bool encoded() const;
  py::list split_fields() const;
  std::string_view header_field(std::size_t offset, std::size_t width) const;
  std::string_view bytes_;  // the message's bytes, or restored_
  std::string restored_;    // an encoded frame with its body restored
  mutable signed char big5_readable_ = -1;  // unknown until asked
  mutable py::object fields_;               // made when first asked for
};

// Whether `text` trimmed of white space at both ends equals `expected`.
bool stripped_equals(py::handle text, const char* expected);

// ---- report subscription ------------------------------------------------------

// Sends one report subscription ("SU1") per account of the client's settings,
// in the order of the accounts table, each numbered by `logic.getseq()`:
// body = company, 0x01, account number, 0x01, 0x01, "*".
void subscribe_reports(py::handle self, py::handle logic);

// ---- history queries ------------------------------------------------------------

// The text form of `value` (str()) percent-encoded as a query-string value:
// letters, digits and "-._~" unchanged, every other byte of its UTF-8 form
// as "%XX", so a value can neither add nor change a key.
py::str query_value(py::handle value);

// ---- working-order reload -------------------------------------------------------

// The order-number and network-id indexes of an order logic as they stood
// when a reload began: which record each key named, and what each record
// held then. Reports keep arriving on the receive thread while the reload
// waits for the web service; installing the reloaded maps keeps what they
// did meanwhile.
class IndexSnapshot {
 public:
  explicit IndexSnapshot(py::handle logic);

  // Replaces logic._ordernoData and logic._NetWorkidIndex by `orders` and
  // `networks` (the reloaded records), with one record per order:
  // - an order the indexes already hold (by its order number, else its
  //   network id) keeps its record, the object scripts and the sequence
  //   index hold: the reloaded values of `fields` are copied into it, unless
  //   a report changed it since the snapshot or it shows more lots filled or
  //   cancelled than the reloaded picture (then it is newer and kept as is);
  // - every entry that a report created or changed since the snapshot is
  //   added: a record made meanwhile, or one updated in place, is newer than
  //   the web service's picture and wins over it;
  // - with `keep_previous` (a reload that failed part way), every entry the
  //   indexes held is kept as well: a failure must not make working orders
  //   unknown, so that they could no longer be cancelled.
  // Runs without calling back into Python code, so no report slips in
  // between the merge and the swap.
  void install(py::handle logic, py::dict orders, py::dict networks, std::span<const char* const> fields,
               bool keep_previous = false) const;

 private:
  static void keep_absent(py::handle from, py::dict& target);
  void keep_live_records(py::handle logic, py::dict& orders, std::span<const char* const> fields) const;
  void keep_newer(py::handle live, const py::dict& before, py::dict& target) const;
  bool changed(py::handle record) const;

  py::dict orders_, networks_;
  py::dict states_;  // id(record) -> copy of its attributes at the snapshot
};

}  // namespace velmora::support::order_client
