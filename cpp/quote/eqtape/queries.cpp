// Eqtape's snapshot queries: one query frame, then the answer of that item
// from the reply queue of its kind, or a time-out.
//
// Queries that share a reply queue run one at a time; the queue is emptied
// before the frame goes out and answers for another item are dropped while
// time remains, so a query never returns an earlier or another request's answer.
#include "eqtape.hpp"
#include "support/clients/client.hpp"
#include "support/python/errors.hpp"

namespace velmora::eqtape {

namespace {

namespace client = support::client;

struct QueryMember {
  const char* name;      // the operation, and the first word of its texts
  const char* code;      // EqtapeSpec.TransCode member
  const char* queue;     // reply queue attribute
  const char* response;  // response record class
  const char* item_field;  // the record's field that names the item
  const char* doc;
};

constexpr QueryMember kQueries[] = {
    {"query_base_data", "Data01", "base_data_queue", "BaseDataResponse", "stock_code", "查詢普通個股基本資料"},
    {"query_tick_data", "Data06", "tick_data_queue", "TickDataResponse", "stock_code",
     "查詢最後普通股競價交易即時行情資訊"},
    {"query_tick_open_close", "Data12", "tick_data_open_close_queue", "TickDataOpenCloseResponse", "stock_code",
     "查詢最後普通股競價交易開(收)盤價資料資訊"},
    {"query_otc_base_data", "OTC_Data01", "otc_base_data_queue", "OTCBaseDataResponse", "stock_code",
     "查詢otc普通個股基本資料"},
    {"query_otc_tick_data", "OTC_Data06", "tick_data_queue", "TickDataResponse", "stock_code",
     "查詢otc最後普通股競價交易即時行情資訊"},
    {"query_otc_tick_open_close", "OTC_Data11", "tick_data_open_close_queue", "TickDataOpenCloseResponse",
     "stock_code", "查詢otc最後普通股競價交易開(收)盤價資料資訊"},
    {"query_index_data", "Data10", "index_data_queue", "IndexDataResponse", "index_code", "查詢最後指數資料資訊"},
    {"query_otc_index_data", "OTC_Data12", "index_data_queue", "IndexDataResponse", "index_code",
     "查詢最後櫃買指數資料資訊"},
};

py::object respond(py::handle self, const QueryMember& member, bool ok, py::handle error, py::handle data) {
  return client::module_global(self, member.response)(py::arg("ok") = ok, py::arg("error") = error,
                                                        py::arg("data") = data);
}

// The service pads the item with blanks; its answers may carry them.
py::object trimmed(py::handle text) {
  if (!PyUnicode_Check(text.ptr())) return py::reinterpret_borrow<py::object>(text);
  return text.attr("rstrip")(" ");
}

bool answers_item(py::handle record, const char* field, py::handle item) {
  py::object named = py::getattr(record, field, py::none());
  const int same = PyObject_RichCompareBool(trimmed(named).ptr(), trimmed(item).ptr(), Py_EQ);
  if (same < 0) throw py::error_already_set();
  return same == 1;
}

py::object run_query(py::handle self, const QueryMember& member, py::handle item) {
  const py::str name(member.name);
  py::object response;
  try {
    support::as_python_error([&] {
      if (disabled(self)) {
        py::object text = message_text(self, "MSG011");
        client::report(self, text);
        response = respond(self, member, false, text, py::none());
        return;
      }
      client::log(self, name + py::str(" item") + py::str(item) + py::str(" begin"));
      if (!support::truthy(self.attr("_wirelink").attr("connected"))) {
        py::object text = message_text(self, "MSG014");
        client::report(self, text);
        response = respond(self, member, false, text, py::none());
        return;
      }
      refuse_control_characters(item);
      py::object frame = request_frame(self, "HEAD_QUERY", member.code, item);
      const double timeout = client::query_timeout(self);
      py::object answer = client::ask(
          self, py::str(member.queue), self.attr(member.queue), [&] { client::send(self, frame); },
          [&](py::handle record) { return answers_item(record, member.item_field, item); }, timeout);
      if (answer.is_none()) return;  // the time-out path, below
      client::log(self, name + py::str(" item") + py::str(item) + py::str("  response") + py::repr(answer));
      response = respond(self, member, true, py::str(""), answer);
    });
  } catch (py::error_already_set& error) {
    if (!support::is_ordinary(error)) throw;
    // A failure while this path reports leaves to the caller.
    py::str message = support::error_text(error);
    py::str text(name + py::str(" -Exception ") + message);
    client::report(self, text);
    client::log(self, text);
    return respond(self, member, false, message, py::none());
  }
  if (response) return response;
  py::str text(name + py::str(" -timeout"));
  client::report(self, text);
  client::log(self, text);
  return respond(self, member, false, py::str("timeout"), py::none());
}

}  // namespace

void bind_queries(py::object cls) {
  for (const QueryMember& member : kQueries) {
    client::method(
        cls, member.name,
        [&member](py::handle self, py::object item) { return run_query(self, member, item); },
        py::arg("item"), py::doc(member.doc));
  }
}

}  // namespace velmora::eqtape
