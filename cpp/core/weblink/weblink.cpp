// Weblink: the package's HTTP client wrapper. Four blocking requests — a
// reachability test, the account service's enveloped form request, a JSON
// POST and a token-carrying GET — each answered by one HttpResponse record;
// no request raises for network, HTTP or reply-format trouble. Also the
// account service's return-code table and its lookup.
#include <functional>
#include <optional>
#include <string>

#include "support/python/errors.hpp"
#include "support/python/gil.hpp"
#include "support/web/http.hpp"
#include "support/web/http_handles.hpp"
#include "support/wire/msgtime.hpp"
#include "support/records/records.hpp"
#include "webreply.hpp"

namespace py = pybind11;
namespace vs = velmora::support;
namespace http = velmora::support::http;
namespace wl = velmora::weblink;

namespace {

py::handle this_module;
PyObject* http_response_class = nullptr;

// Standard-library functions, looked up once at import. Never lazily: a
// function-local static initialised under the GIL can deadlock two threads
// making their first request at the same time.
py::handle json_dumps;
py::handle json_loads;
py::handle form_urlencode;

// ---------------------------------------------------------------------------
// Return codes of the account service

const std::pair<const char*, const char*> kSystemCodes[] = {
    {"0", "成功"},
    {"1", "查無資料"},
    {"2", "輸入格式錯誤"},
    {"3", "日期超過區間範圍"},
    {"700", "訊息平台錯誤"},
    {"701", "智慧單錯誤"},
    {"881", "AS400 連線失敗"},
    {"991", "驗章失敗"},
    {"992", "後臺連線失敗"},
    {"993", "DB連線錯誤"},
    {"998", "系統錯誤"},
    {"999", "WEB系統錯誤"},
};

py::list system_code_mapping() {
  py::list rows;
  for (const auto& [code, contents] : kSystemCodes) {
    py::dict row;
    row["SYSTEMCODE"] = py::str(code);
    row["CONTENTS"] = py::str(contents);
    rows.append(row);
  }
  return rows;
}

// Walks the module's table as it stands now (a script may have extended it).
// A non-text code that matches no row makes the concatenation raise TypeError.
py::object map_return_code_to_contents(py::object return_code) {
  for (py::handle row : this_module.attr("SystemCodeMapping")) {
    py::object code = row[py::str("SYSTEMCODE")];
    if (code.equal(return_code)) return row[py::str("CONTENTS")];
  }
  return py::str("錯誤代碼") + return_code;
}

// ---------------------------------------------------------------------------
// Results

py::object result(bool ok, py::object statuscode, py::object errormessage, py::object data) {
  return py::reinterpret_borrow<py::object>(http_response_class)(py::bool_(ok), statuscode,
                                                                 errormessage, data);
}

py::object timeout_result() { return result(false, py::str(""), py::str("Timeout"), py::none()); }

// A failure before any reply; `error` is the text or, for connect_test, the
// error object.
py::object general_failure(py::object error) { return result(false, py::str(""), error, py::none()); }

// What a transport failure of libcurl becomes: "Timeout", or the failure's
// text (or, when `as_object`, an exception object carrying that text).
py::object transport_failure(const http::Result& outcome, bool as_object) {
  if (outcome.outcome == http::Outcome::timeout) return timeout_result();
  py::str text = wl::text_of(outcome.error);
  if (!as_object) return general_failure(text);
  PyObject* kind = outcome.outcome == http::Outcome::invalid ? PyExc_ValueError : PyExc_ConnectionError;
  return general_failure(py::reinterpret_borrow<py::object>(kind)(text));
}

// Runs `body`; an error of the interpreter's ordinary class (or a C++ one)
// becomes the general failure. Anything else (KeyboardInterrupt) goes on.
py::object guarded(const std::function<py::object()>& body, bool error_as_object) {
  py::object error;
  try {
    return body();
  } catch (py::error_already_set& raised) {
    if (!raised.matches(PyExc_Exception)) throw;
    error = raised.value();
  } catch (...) {
    error = vs::exception_object(std::current_exception());
  }
  return general_failure(error_as_object ? error : py::object(py::str(error)));
}

// The reply to `post`, `get` and a non-200 `query`: status 200 hands back the
// reply object, anything else the body text, or the reason the exchange
// stopped at this reply (a redirect to another origin).
py::object reply_result(http::Result&& outcome) {
  const long status = outcome.response.status;
  if (status == 200) {
    return result(true, py::int_(status), py::str(""), wl::make_reply(std::move(outcome.response)));
  }
  py::object message = outcome.error.empty() ? py::object(wl::body_text(std::move(outcome.response)))
                                             : py::object(wl::text_of(outcome.error));
  return result(false, py::int_(status), message, py::none());
}

// ---------------------------------------------------------------------------
// Building a request

std::string utf8_of(py::handle text, const char* what) {
  if (!PyUnicode_Check(text.ptr())) {
    throw py::type_error(std::string(what) + " must be str, not " +
                         py::type::handle_of(text).attr("__name__").cast<std::string>());
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

// The instance's `timeout` as it stands now: seconds, or None for no limit.
std::optional<double> timeout_of(py::handle self) {
  py::object value = self.attr("timeout");
  if (value.is_none()) return std::nullopt;
  const double seconds = PyFloat_AsDouble(value.ptr());
  if (seconds == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  if (!(seconds > 0)) {
    throw py::value_error("timeout must be a positive number of seconds or None, not " +
                          py::repr(value).cast<std::string>());
  }
  return seconds;
}

// The module's REPLY_SIZE_LIMIT as it stands now: bytes, or None for no limit.
std::optional<std::size_t> reply_limit() {
  py::object value = this_module.attr("REPLY_SIZE_LIMIT");
  if (value.is_none()) return std::nullopt;
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    const long long bytes = PyLong_AsLongLong(value.ptr());
    if (bytes == -1 && PyErr_Occurred()) PyErr_Clear();
    else if (bytes >= 0) return static_cast<std::size_t>(bytes);
  }
  throw py::value_error("REPLY_SIZE_LIMIT must be a number of bytes or None, not " +
                        py::repr(value).cast<std::string>());
}

// The address `url` + `path` (+ `route`), joined as the texts they are.
std::string address_of(py::handle self, py::handle route = py::handle()) {
  py::object address = self.attr("url") + self.attr("path");
  if (route) address = address + py::reinterpret_borrow<py::object>(route);
  return utf8_of(address, "address");
}

std::string json_text(py::handle value) {
  return utf8_of(json_dumps(value), "JSON text");
}

// A header value as HTTP carries it: text within Latin-1 or bytes, with no
// line break and no leading blank (a value must never add a header line).
std::string header_value(py::handle value, const char* name) {
  std::string bytes;
  if (PyBytes_Check(value.ptr())) {
    bytes = py::reinterpret_borrow<py::bytes>(value);
  } else if (PyUnicode_Check(value.ptr())) {
    py::object encoded = py::reinterpret_steal<py::object>(PyUnicode_AsLatin1String(value.ptr()));
    if (!encoded) throw py::error_already_set();
    bytes = py::reinterpret_borrow<py::bytes>(encoded);
  } else {
    throw py::type_error(std::string("Header part (") + py::repr(value).cast<std::string>() +
                         ") from ('" + name + "', " + py::repr(value).cast<std::string>() +
                         ") must be of type str or bytes");
  }
  if (bytes.find_first_of("\r\n") != std::string::npos || bytes.find('\0') != std::string::npos ||
      (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t'))) {
    throw py::value_error(std::string("Invalid leading whitespace, reserved character(s), or "
                                      "return character(s) in header value: ") +
                          py::repr(value).cast<std::string>());
  }
  return bytes;
}

// Query parameters appended behind the route's own: a mapping or a sequence
// of pairs (a value may be a list of values; None values are left out), or a
// ready query text.
std::string encoded_params(py::handle params) {
  if (params.is_none()) return {};
  if (PyUnicode_Check(params.ptr())) return utf8_of(params, "params");
  if (PyBytes_Check(params.ptr())) return py::reinterpret_borrow<py::bytes>(params);
  py::object pairs = py::hasattr(params, "items") ? params.attr("items")()
                                                  : py::reinterpret_borrow<py::object>(params);
  py::list flat;
  for (py::handle pair : pairs) {
    py::tuple item = py::reinterpret_borrow<py::object>(pair).cast<py::tuple>();
    if (item.size() != 2) throw py::value_error("params must hold (key, value) pairs");
    py::object key = item[0];
    py::object values = item[1];
    const bool single = PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()) ||
                        !py::hasattr(values, "__iter__");
    if (single) values = py::make_tuple(values);
    for (py::handle value : values) {
      if (!value.is_none()) flat.append(py::make_tuple(key, value));
    }
  }
  py::object text = form_urlencode(flat, py::arg("doseq") = true);
  return utf8_of(text, "params");
}

std::string with_params(std::string address, const std::string& params) {
  if (params.empty()) return address;
  std::string fragment;
  if (auto hash = address.find('#'); hash != std::string::npos) {
    fragment = address.substr(hash);
    address.erase(hash);
  }
  const auto question = address.find('?');
  if (question == std::string::npos) {
    address += "?";
  } else if (question + 1 != address.size()) {
    address += "&";
  }
  return address + params + fragment;
}

unsigned long main_thread_id = 0;

// Runs the exchange without the GIL. On the main thread it looks at pending
// signals between waits, so Ctrl-C ends a long request as it would any
// blocking call: the handler's exception (KeyboardInterrupt) is raised here.
http::Result exchange(http::Request& request) {
  std::optional<py::error_already_set> raised;
  if (PyThread_get_thread_ident() == main_thread_id) {
    request.keep_going = [&raised] {
      vs::HeldGil held;
      if (PyErr_CheckSignals() == 0) return true;
      raised.emplace();
      return false;
    };
  }
  http::Result outcome;
  {
    vs::ReleasedGil released;
    outcome = http::perform(request);
  }
  if (raised) throw *raised;
  return outcome;
}

// ---------------------------------------------------------------------------
// Weblink

void init(py::object self, py::object url, py::object path, py::object systemcode,
          py::object timeout) {
  self.attr("url") = url;
  self.attr("path") = path;
  self.attr("systemcode") = systemcode;
  self.attr("timeout") = timeout;
}

void change_url(py::object self, py::object url) { self.attr("url") = url; }

// HEAD to the scheme and host (with port) of `url`; redirects not followed.
py::object connect_test(py::object self) {
  return guarded(
      [&]() -> py::object {
        py::object pieces = self.attr("url").attr("split")(py::str("/"));
        py::object first = pieces[py::int_(0)];
        py::object host = pieces[py::int_(2)];
        py::object address = first + py::str("//") + host;
        http::Request request;
        request.method = "HEAD";
        request.url = utf8_of(address, "address");
        request.timeout = timeout_of(self);
        request.reply_limit = reply_limit();
        request.follow_redirects = false;
        http::Result outcome = exchange(request);
        if (outcome.outcome != http::Outcome::reply) return transport_failure(outcome, true);
        const long status = outcome.response.status;
        return result(status == 200, py::int_(status), py::str(""), py::none());
      },
      true);
}

// The account service's request: a form field "data" holding the JSON
// envelope {"ROOT": {"HEAD": {...}, "BODY": request}}.
py::object query(py::object self, py::object function, py::object body) {
  return guarded(
      [&]() -> py::object {
        py::dict head;
        head["TIME"] = py::str(vs::message_time(this_module));
        head["FUNCTION"] = function;
        head["SYSTEMCODE"] = self.attr("systemcode");
        head["RETURECODE"] = py::str("");
        py::dict root;
        root["HEAD"] = head;
        root["BODY"] = body;
        py::dict envelope;
        envelope["ROOT"] = root;
        py::dict form;
        form["data"] = py::str(json_text(envelope));

        http::Request request;
        request.method = "POST";
        request.url = address_of(self);
        request.body = utf8_of(form_urlencode(form), "form");
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"Accept-Encoding", "gzip"}};
        request.timeout = timeout_of(self);
        request.reply_limit = reply_limit();
        http::Result outcome = exchange(request);
        if (outcome.outcome != http::Outcome::reply) return transport_failure(outcome, false);
        if (outcome.response.status != 200) return reply_result(std::move(outcome));

        py::object answer = json_loads(wl::body_text(std::move(outcome.response)));
        py::object reply_root = answer[py::str("ROOT")];
        py::object code = reply_root[py::str("HEAD")][py::str("RETURNCODE")];
        if (code.equal(py::str("0"))) {
          py::object data = reply_root[py::str("BODY")][py::str("DATA")];
          return result(true, py::int_(200), py::str(""), data);
        }
        // The service's own message wins over the table's.
        if (reply_root.contains(py::str("BODY"))) {
          return result(false, py::int_(200), reply_root[py::str("BODY")], py::none());
        }
        return result(false, py::int_(200), map_return_code_to_contents(code), py::none());
      },
      false);
}

// The headers of a JSON exchange that takes a gzip reply.
std::vector<http::Header> json_headers() {
  return {{"Content-Type", "application/json"}, {"Accept-Encoding", "gzip"}};
}

// Sends `request` with the client's time-out and the reply limit: a reply
// becomes its result, a transport failure the failure result.
py::object answer_of(py::handle self, http::Request& request) {
  request.timeout = timeout_of(self);
  request.reply_limit = reply_limit();
  http::Result outcome = exchange(request);
  if (outcome.outcome != http::Outcome::reply) return transport_failure(outcome, false);
  return reply_result(std::move(outcome));
}

py::object post(py::object self, py::object route, py::object data) {
  return guarded(
      [&]() -> py::object {
        http::Request request;
        request.method = "POST";
        request.body = json_text(data);
        request.url = address_of(self, route);
        request.headers = json_headers();
        return answer_of(self, request);
      },
      false);
}

py::object get(py::object self, py::object route, py::object params, py::object token) {
  return guarded(
      [&]() -> py::object {
        http::Request request;
        request.method = "GET";
        request.url = with_params(address_of(self, route), encoded_params(params));
        request.headers = json_headers();
        // As HTTP libraries do, a header whose value is None is left out.
        if (!token.is_none()) request.headers.push_back({"X-API-KEY", header_value(token, "X-API-KEY")});
        return answer_of(self, request);
      },
      false);
}

}  // namespace

PYBIND11_MODULE(weblink, m) {
  velmora::support::install_error_translation(m);
  m.doc() =
      "The HTTP client wrapper of every web request, and the account service's return codes.\n\n"
      "REPLY_SIZE_LIMIT: bytes that a reply body may hold once decoded (None: no limit); a larger "
      "reply fails the request. Each thread keeps its connections to the servers it talks to.";
  this_module = m;
  http::initialize();
  json_dumps = wl::stdlib("json", "dumps");
  json_loads = wl::stdlib("json", "loads");
  form_urlencode = wl::stdlib("urllib.parse", "urlencode");
  main_thread_id = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  m.attr("json") = py::module_::import("json");
  m.attr("datetime") = py::module_::import("datetime").attr("datetime");
  m.attr("dataclass") = py::module_::import("dataclasses").attr("dataclass");

  wl::declare_reply_types(m);

  http_response_class = vs::RecordBuilder(m, "HttpResponse")
                            .field("ok")
                            .field("statuscode")
                            .field("errormessage")
                            .field("data")
                            .doc("Outcome of one web request: ok, statuscode, errormessage, data.")
                            .finish()
                            .release()
                            .ptr();

  m.attr("SystemCodeMapping") = system_code_mapping();
  // Bytes a reply body may hold once decoded; None: no limit. Read at each request.
  m.attr("REPLY_SIZE_LIMIT") = py::int_(http::kDefaultReplyLimit);
  m.def("map_return_code_to_contents", &map_return_code_to_contents, py::arg("return_code"),
        "The message of an account-service return code.");

  m.def(
      "_release_connections",
      [] {
        vs::ReleasedGil released;
        http::release_thread_handles();
      },
      "Closes the connections this thread keeps open between requests; its next request "
      "opens a new one. The facade's logout calls it, so a logged-out script holds no socket.");

  py::object cls = vs::declare_namespace(m, "Weblink", {}, "Client of one web service base address.");
  cls.attr("__init__") = py::cpp_function(&init, py::name("init"), py::is_method(cls), py::arg("url"),
                                          py::arg("path"), py::arg("systemcode") = "API",
                                          py::arg("timeout") = 30);
  cls.attr("change_url") = py::cpp_function(&change_url, py::name("change_url"), py::is_method(cls),
                                            py::arg("url"));
  cls.attr("connect_test") =
      py::cpp_function(&connect_test, py::name("connect_test"), py::is_method(cls));
  cls.attr("query") = py::cpp_function(&query, py::name("query"), py::is_method(cls),
                                       py::arg("fucntion"), py::arg("request"));
  cls.attr("post") = py::cpp_function(&post, py::name("post"), py::is_method(cls), py::arg("route"),
                                      py::arg("data"));
  cls.attr("get") = py::cpp_function(&get, py::name("get"), py::is_method(cls), py::arg("route"),
                                     py::arg("params") = py::none(), py::arg("token") = "");
}
