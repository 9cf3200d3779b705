// login(): posts the credentials to the web API, turns the reply into the one
// UserSettings object, proves the certificate when the settings ask for it,
// loads the catalogues, wires and starts the clients, and compares versions.
//
// Every outcome is a LoginResponse; a refusal or failure is also logged and
// passed to the script's on_error. Neither the password nor the certificate
// password nor the bar-service token ever reaches a log line, an on_error
// text or the result: only their absence is tested, and the texts of outside
// failures are scrubbed of them before they are reported.
#include <string>
#include <vector>

#include "facade/velmora/facade.hpp"
#include "support/clients/client.hpp"
#include "support/wire/codecs.hpp"
#include "support/logs/secrets.hpp"

namespace vs = velmora::support;

namespace velmora::facade {

namespace {

constexpr const char* kInvalidUrl = "無效的URL，必須以http://或https://開頭";
constexpr const char* kAlreadyLoggedIn = "已經登入";
constexpr const char* kCertificateRefused = "登入簽驗檢查:憑證有誤!請檢查憑證! ";
constexpr const char* kPleaseUpdate = "請更新使用目前版本";
constexpr const char* kApiPath = "/KVTX_webapi";
// The path of a URL keeps "/" when quoted for the certificate check.
constexpr std::string_view kPathSafe = "/";

// Secret texts of one login, masked wherever a text that outside code
// produced is reported.
using Secrets = vs::Secrets;

py::object login_response(bool ok, py::handle error) {
  return global("LoginResponse")(py::arg("ok") = ok, py::arg("error") = error);
}

// To refuse with T: log "login -" + T, pass the same to on_error, return T.
py::object refuse(py::handle self, py::handle reason) {
  report(self, concat({literal("login -"), reason}));
  return login_response(false, reason);
}

// The word that follows the signing id in the signed text; the web API
// expects exactly this word, so it is a setting of the signing module.
py::object check_word() { return global("sign").attr("CERT_CHECK_WORD"); }

py::str base64_utf8(py::handle password) {
  // The AttributeError of a non-text names only the type; a text that
  // cannot be encoded is refused without showing any part of it.
  if (PyUnicode_Check(password.ptr()) && !PyUnicode_AsUTF8AndSize(password.ptr(), nullptr)) {
    PyErr_Clear();
    throw py::value_error("password cannot be encoded as UTF-8");
  }
  const std::string utf8 = vs::utf8_of(password, "encode");
  return py::module_::import("base64").attr("b64encode")(py::bytes(utf8)).attr("decode")("ascii");
}

bool all_four_false(py::handle settings) {
  const py::bool_ no(false);
  for (const char* name : {"auth_hmtape", "auth_ovtape", "auth_hmdeal", "auth_ovdeal"}) {
    if (!py::object(settings.attr(name)).equal(no)) return false;
  }
  return true;
}

// Step 12: signs the signing id and the check word with the certificate and
// has the web API verify it. Returns None when it passed, else the refusal.
py::object certificate_check(py::handle self, py::handle settings, py::handle ca_path,
                             py::handle ca_password, const Secrets& secrets) {
  py::object signid = settings.attr("signid");
  py::object signed_text = signid + check_word();
  py::object result = global("Sign")().attr("sign")(signid, signed_text, ca_path, ca_password);
  if (!py::object(result.attr("isok")).equal(py::bool_(true))) {
    return refuse(self, concat({literal(kCertificateRefused), secrets.scrub(result.attr("errormsg"))}));
  }
  py::dict body;
  body["ori_data"] = url_quote(signed_text, kPathSafe);
  body["sign_data"] = url_quote(result.attr("sign_data"), kPathSafe);
  body["idno"] = global("aes256_encrypt")(signid);
  py::object response = self.attr("weblink").attr("post")("/VA", body);
  if (!truthy(response.attr("ok"))) {
    return refuse(self,
                  concat({literal(kCertificateRefused), secrets.scrub(response.attr("errormessage"))}));
  }
  return py::none();
}

// Step 16. The notice compares versions part by part; a version text that
// cannot be read skips the notice without undoing the completed login.
py::object version_notice(py::handle self, py::handle settings) {
  try {
    const bool older = as_python_error(
        [&] { return version_is_older(global("__version__"), settings.attr("api_currenvesion")); });
    if (older) {
      log(self, concat({literal("login -"), literal(kPleaseUpdate)}));
      return login_response(true, literal(kPleaseUpdate));
    }
  } catch (py::error_already_set& error) {
    if (!is_ordinary(error)) throw;
    log(self, concat({literal("login -Exception "), error_text(error)}));
  }
  return login_response(true, literal(""));
}

// Steps 1 to 16. `another_login`: a login is under way on another thread;
// the facade then counts as logged in (its log and web client stay).
py::object login_steps(py::handle self, py::handle url, py::handle userid, py::handle password,
                       py::handle ca_path, py::handle ca_password, Secrets& secrets,
                       bool another_login) {
  if (!truthy(url.attr("startswith")("http://")) && !truthy(url.attr("startswith")("https://"))) {
    return login_response(false, literal(kInvalidUrl));
  }
  py::object api_url = url + literal(kApiPath);
  const bool logged_in = another_login || truthy(self.attr("login_status_flag"));
  if (!logged_in) {
    // A failed login leaves its log open; the new one replaces it.
    py::object previous = self.attr("logger");
    if (truthy(previous)) previous.attr("close")();
    self.attr("logger") = global("BackgroundLogger")(
        global("os").attr("getcwd")() + literal("/logs"), py::arg("log_file_name") = "velmora.txt");
    self.attr("weblink") = global("Weblink")(api_url, literal(""));
  }
  py::object version = global("__version__");
  log(self, concat({literal("login -url "), url, literal(" userid "), text(userid),
                    literal(" version "), text(version)}));
  if (logged_in) return refuse(self, literal(kAlreadyLoggedIn));
  py::object messages = global("Error");
  if (userid.equal(literal(""))) return refuse(self, messages.attr("MSG001"));
  if (password.equal(literal(""))) return refuse(self, messages.attr("MSG002"));

  py::str encoded = base64_utf8(password);
  secrets.add(encoded);
  py::dict request;
  request["LoginIP"] = url.attr("split")("//")[py::int_(1)];
  request["Userid"] = userid;
  request["Password"] = encoded;
  request["Version"] = version;
  request["Platform"] = "Python";
  py::object response = self.attr("weblink").attr("post")("/login", request);
  if (!truthy(response.attr("ok"))) return refuse(self, secrets.scrub(response.attr("errormessage")));

  py::object reply = global("json").attr("loads")(response.attr("data").attr("text"));
  py::object settings = global("UserSettings")(reply);
  self.attr("_usersettings") = settings;
  settings.attr("url") = api_url;
  settings.attr("ca_path") = ca_path;
  settings.attr("ca_password") = ca_password;
  secrets.add(settings.attr("technical_analysis_token"));

  if (all_four_false(settings)) return refuse(self, messages.attr("MSG008"));
  py::object checkmode = settings.attr("checkmode");
  if (checkmode.equal(literal("1")) || checkmode.equal(literal("2"))) {
    py::object refused = certificate_check(self, settings, ca_path, ca_password, secrets);
    if (!refused.is_none()) return refused;
  }
  self.attr("_ini_products")();
  wire_and_start_clients(self, settings);
  self.attr("login_status_flag") = true;
  self.attr("test_mode") = settings.attr("test_mode");
  log(self, literal("login -OK"));
  return version_notice(self, settings);
}

py::object login(py::handle self, py::handle url, py::handle userid, py::handle password,
                 py::handle ca_path, py::handle ca_password) {
  Secrets secrets;
  secrets.add(password);
  secrets.add(ca_password);
  // One login or logout at a time: waits for a logout under way on another
  // thread; finds a login under way there and is refused as logged in.
  const SessionTurn turn(self, SessionWork::login);
  return guarded_operation(
      [&] { return login_steps(self, url, userid, password, ca_path, ca_password, secrets, !turn.entered()); },
      [&](py::error_already_set& error) {
        // Step 17: whatever went wrong is the login's failure. An error of the
        // script's own on_error here leaves login.
        py::str reason = secrets.scrub(error_text(error));
        report(self, concat({literal("login -Exception "), reason}));
        return login_response(false, reason);
      });
}

}  // namespace

void declare_login(py::module_ m, py::object cls) {
  velmora::support::client::method(cls, "login", &login, py::arg("url"), py::arg("userid"), py::arg("password"),
                                   py::arg("ca_path"), py::arg("ca_password"));
}

}  // namespace velmora::facade
