"""Login end to end against the simulated web API: the request, the
certificate check the broker really verifies, every refusal with its exact
text, the failure guard, the version notice, and what the log holds."""
import base64
import os
import urllib.parse

import pytest

import velmora
import velmora.velmora as facade_module
from velmora.core import sign as sign_module

import certs
from broker.login import CHECK_WORD, aes_decrypt
from broker.webapi import WebApi
from facade_env import CA_PASSWORD, PASSWORD, log_lines, login

SIGNID = "A123456789"
CERT_PREFIX = "登入簽驗檢查:憑證有誤!請檢查憑證! "


@pytest.fixture(scope="module")
def user_cert(tmp_path_factory):
    return certs.user_pkcs12(tmp_path_factory.mktemp("user"), SIGNID, password=CA_PASSWORD)


@pytest.fixture(scope="module")
def other_cert(tmp_path_factory):
    return certs.user_pkcs12(tmp_path_factory.mktemp("other"), SIGNID, password=CA_PASSWORD)


def url_line(api, userid="u1"):
    return f"login -url {api.url} userid {userid} version {velmora.__version__}"


def secrets_absent(workdir, *extra):
    text = "\n".join(log_lines(workdir))
    encoded = base64.b64encode(PASSWORD.encode("utf-8")).decode("ascii")
    for secret in (PASSWORD, CA_PASSWORD, encoded, *extra):
        assert secret not in text


def test_login_without_certificate_check(workdir, api, facade, errors):
    result = login(facade, api)
    assert (result.ok, result.error) == (True, "")
    assert facade.login_status_flag is True
    (request,) = api.server.requests_to("/KVTX_webapi/login")
    body = request.json()
    assert list(body) == ["LoginIP", "Userid", "Password", "Version", "Platform"]
    host = api.url.split("//")[1]
    assert body == {"LoginIP": host, "Userid": "u1",
                    "Password": base64.b64encode(PASSWORD.encode("utf-8")).decode("ascii"),
                    "Version": velmora.__version__, "Platform": "Python"}
    assert request.header("Content-Type") == "application/json"
    settings = facade._usersettings
    assert settings.url == api.url + "/KVTX_webapi"
    assert (settings.ca_path, settings.ca_password) == ("user.p12", CA_PASSWORD)
    assert facade.weblink.url == api.url + "/KVTX_webapi"
    assert facade.test_mode is True
    assert not api.server.requests_to("/KVTX_webapi/VA")
    # The account clients that exist test their service as they start; the
    # order clients reload their working orders (after the facade's own requests).
    account_clients = [c for c in ("Hmledger", "Ovledger") if getattr(facade_module, c) is not None]
    assert [(r.method, r.path) for r in api.server.requests if "OrderReply" not in r.path] == [
        ("POST", "/KVTX_webapi/login"), ("POST", "/KVTX_webapi/X72"),
        ("POST", "/KVTX_webapi/codebook"), ("POST", "/KVTX_webapi/exchange"),
    ] + [("HEAD", "/")] * len(account_clients)
    if facade_module.Hmdeal is not None:
        assert [r.path for r in api.server.requests][4] == "/KVTX_webapi/DOrderReply"
    assert log_lines(workdir) == [url_line(api), "login -OK"]
    assert errors == []
    facade.logout()
    assert log_lines(workdir) == [url_line(api), "login -OK", "logout"]
    secrets_absent(workdir, "bar-token-u1")


def test_base_address_with_port_and_path(workdir, web, facade):
    api = WebApi(web, prefix="/gateway/v2/KVTX_webapi")
    api.add_user("u1", "pw")
    result = facade.login(web.url + "/gateway/v2", "u1", "pw", "p", "c")
    assert result.ok
    (request,) = web.requests_to("/gateway/v2/KVTX_webapi/login")
    assert request.json()["LoginIP"] == f"127.0.0.1:{web.port}/gateway/v2"
    assert facade._usersettings.url == web.url + "/gateway/v2/KVTX_webapi"


@pytest.mark.parametrize("checkmode", ["1", "2"])
def test_certificate_check_is_verified_by_the_broker(workdir, api, facade, errors, user_cert,
                                                     checkmode):
    signid = "A12 3+/é"                 # quoting must carry every character
    api.add_user("u2", PASSWORD, signid=signid, certificate=user_cert.cert, checkmode=checkmode)
    result = facade.login(api.url, "u2", PASSWORD, user_cert.path, CA_PASSWORD)
    assert (result.ok, result.error) == (True, "")
    ((body, outcome),) = api.checks
    assert outcome == "OK"
    assert list(body) == ["ori_data", "sign_data", "idno"]
    assert sign_module.CERT_CHECK_WORD == CHECK_WORD and len(CHECK_WORD) == 15
    assert body["ori_data"] == urllib.parse.quote(signid + CHECK_WORD, safe="/")
    assert "+" not in body["sign_data"] and "=" not in body["sign_data"]
    assert aes_decrypt(body["idno"]) == signid
    paths = [r.path for r in api.server.requests]
    assert paths[:3] == ["/KVTX_webapi/login", "/KVTX_webapi/VA", "/KVTX_webapi/X72"]
    assert errors == []
    secrets_absent(workdir)


def test_certificate_the_broker_does_not_know_is_refused(workdir, api, facade, errors,
                                                        user_cert, other_cert):
    api.add_user("u2", PASSWORD, signid=SIGNID, certificate=other_cert.cert, checkmode="1")
    result = facade.login(api.url, "u2", PASSWORD, user_cert.path, CA_PASSWORD)
    assert (result.ok, result.error) == (False, CERT_PREFIX + "驗章失敗")
    assert errors == ["login -" + CERT_PREFIX + "驗章失敗"]
    assert log_lines(workdir)[-1] == "login -" + CERT_PREFIX + "驗章失敗"
    assert api.checks[0][1] != "OK"
    assert not api.server.requests_to("/KVTX_webapi/X72")     # no catalogue loaded
    assert facade.login_status_flag is False
    assert facade._usersettings.signid == SIGNID


@pytest.mark.parametrize("ca_password", ["wrong-password", ""])
def test_failed_signature_is_refused_before_the_check(workdir, api, facade, errors, user_cert,
                                                      ca_password):
    api.add_user("u2", PASSWORD, signid=SIGNID, certificate=user_cert.cert, checkmode="2")
    result = facade.login(api.url, "u2", PASSWORD, user_cert.path, ca_password)
    assert result.ok is False
    assert result.error.startswith(CERT_PREFIX) and len(result.error) > len(CERT_PREFIX)
    assert errors == ["login -" + result.error]
    assert not api.server.requests_to("/KVTX_webapi/VA")
    assert not api.server.requests_to("/KVTX_webapi/X72")
    secrets_absent(workdir, "wrong-password")


REFUSALS = [
    # (login arguments changed, broker set-up, expected error)
    (dict(userid=""), None, "使用者密碼未設定!"),
    (dict(userid="", password=""), None, "使用者密碼未設定!"),
    (dict(password=""), None, "密碼不能為空!"),
    (dict(password="wrong"), None, "密碼錯誤,請重新輸入!"),
    (dict(userid="nobody"), None, "查無此使用者,請重新輸入!"),
    ({}, lambda api: api.fail("/login", status=500, body="維護中"), "維護中"),
    ({}, lambda api: api.users["u1"].settings.update(
        auth_hmtape=False, auth_ovtape=False, auth_hmdeal=False, auth_ovdeal=False),
     "無法使用API!"),
]


@pytest.mark.parametrize("change, setup, error", REFUSALS)
def test_refusals(workdir, api, facade, errors, change, setup, error):
    if setup:
        setup(api)
    result = login(facade, api, **change)
    assert (result.ok, result.error) == (False, error)
    assert errors == ["login -" + error]
    assert log_lines(workdir) == [url_line(api, change.get("userid", "u1")), "login -" + error]
    assert facade.login_status_flag is False
    assert not api.server.requests_to("/KVTX_webapi/X72")


def test_refusal_without_any_market_data_or_order_permission_keeps_settings(
        workdir, api, stand_ins, errors):
    journal = stand_ins()
    api.users["u1"].settings.update(auth_hmtape=False, auth_ovtape=False, auth_hmdeal=False,
                                    auth_ovdeal=False, auth_eqtape=True, auth_hmledger=True)
    f = facade_module.Velmora()
    assert login(f, api).error == "無法使用API!"
    assert f._usersettings.auth_eqtape is True
    assert not [event for event in journal if event[0] == "start"]


@pytest.mark.parametrize("url", ["ftp://127.0.0.1/", "HTTP://127.0.0.1/", "127.0.0.1"])
def test_url_without_http_scheme(workdir, facade, errors, url):
    result = facade.login(url, "u1", PASSWORD, "p", "c")
    assert (result.ok, result.error) == (False, "無效的URL，必須以http://或https://開頭")
    assert facade.logger is None and errors == []
    assert not (workdir / "logs").exists()


def test_second_login_while_logged_in(workdir, api, facade, errors):
    assert login(facade, api).ok
    logger, weblink, settings = facade.logger, facade.weblink, facade._usersettings
    result = login(facade, api)
    assert (result.ok, result.error) == (False, "已經登入")
    assert errors == ["login -已經登入"]
    assert (facade.logger, facade.weblink, facade._usersettings) == (logger, weblink, settings)
    assert facade.login_status_flag is True
    assert log_lines(workdir)[-2:] == [url_line(api), "login -已經登入"]


def test_unreachable_web_api(workdir, web, facade, errors):
    url = web.url
    web.stop()
    result = facade.login(url, "u1", PASSWORD, "p", "c")
    assert result.ok is False and result.error
    assert errors == ["login -" + result.error]


FAILURES = [
    # (broker set-up, login arguments changed, expected error text)
    (lambda api: api.answer("/login", "<html>"), {}, "Expecting value: line 1 column 1 (char 0)"),
    (lambda api: api.users["u1"].omit.add("hmtpae_server_list"), {}, "'hmtpae_server_list'"),
    (lambda api: api.answer("/login", "[]"), {}, None),       # not an object: TypeError
    (None, dict(password=1234), "'int' object has no attribute 'encode'"),
]


@pytest.mark.parametrize("setup, change, error", FAILURES)
def test_failures_on_the_way(workdir, api, facade, errors, setup, change, error):
    if setup:
        setup(api)
    before = facade._usersettings
    result = login(facade, api, **change)
    assert result.ok is False
    if error is not None:
        assert result.error == error
    assert errors == ["login -Exception " + result.error]
    assert log_lines(workdir)[-1] == "login -Exception " + result.error
    assert facade._usersettings is before and facade.login_status_flag is False


HOSTILE_SETTINGS = [
    # (login reply key, value, the reason the login fails with)
    ("hmdeal_limit_counts", "x", "countm_max must be a number, not str"),
    ("hmdeal_limit_counts", None, "countm_max must be a number, not NoneType"),
    ("ovdeal_limit_counts", [5], "countm_max must be a number, not list"),
    ("hmledger_limit_counts", "60", "countm_max must be a number, not str"),
    ("api_intervalseconds", "x", "intervalSeconds must be a number of seconds, not str"),
    ("api_intervalseconds", None, "intervalSeconds must be a number of seconds, not NoneType"),
    ("hmtape_default_serverip", "127.0.0.1\x00evil",
     "the server address '127.0.0.1\\x00evil' holds a control character"),
    ("hmdeal_default_serverip", "127.0.0.1\r\n",
     "the server address '127.0.0.1\\r\\n' holds a control character"),
]


@pytest.mark.parametrize("key, value, reason", HOSTILE_SETTINGS)
def test_hostile_settings_fail_the_login_with_their_reason(workdir, api, facade, errors, key, value, reason):
    api.users["u1"].settings[key] = value
    result = login(facade, api)
    assert (result.ok, result.error) == (False, reason)
    assert "login -Exception " + reason in errors
    assert log_lines(workdir)[-1] == "login -Exception " + reason
    assert facade.login_status_flag is False


def test_url_that_is_not_text_fails_without_a_log(workdir, facade, errors):
    result = facade.login(5, "u1", PASSWORD, "p", "c")
    assert (result.ok, result.error) == (False, "'int' object has no attribute 'startswith'")
    assert errors == ["login -Exception 'int' object has no attribute 'startswith'"]
    assert not (workdir / "logs").exists()


def test_on_error_that_raises_leaves_login(workdir, api, facade):
    calls = []

    def broken(text):
        calls.append(text)
        raise RuntimeError("script callback broke")

    facade.on_error = broken
    with pytest.raises(RuntimeError, match="script callback broke"):
        login(facade, api, userid="")
    assert calls == ["login -使用者密碼未設定!", "login -Exception script callback broke"]


@pytest.mark.parametrize("ours, announced, notice", [
    ("1.2.3", "1.2.4", True),
    ("1.2.3", "1.2.3", False),
    ("1.2.3", "1.2.2", False),
    ("2.0", "1.9.9", False),       # parts compare as numbers, not as one number
    ("1.9.9", "2.0", True),
    ("1.10.0", "1.9.9", False),
    ("1.2", "1.2.0", False),
    ("1.2", "1.2.1", True),
])
def test_update_notice(workdir, api, facade, errors, monkeypatch, ours, announced, notice):
    monkeypatch.setattr(facade_module, "__version__", ours)
    api.api_version = announced
    result = login(facade, api)
    expected = "請更新使用目前版本" if notice else ""
    assert (result.ok, result.error) == (True, expected)
    assert errors == []
    lines = log_lines(workdir)
    assert lines[1] == "login -OK"
    assert lines[2:] == (["login -請更新使用目前版本"] if notice else [])


@pytest.mark.parametrize("announced,reason", [
    ("1.2a", "invalid version text: '1.2a'"),
    ("", "invalid version text: ''"),
    (3, "version must be str, not int"),
])
def test_unreadable_announced_version_keeps_the_login(workdir, api, facade, errors, announced, reason):
    api.users["u1"].settings["api_currenversion"] = announced
    result = login(facade, api)
    assert (result.ok, result.error) == (True, "")
    assert facade.login_status_flag is True
    assert errors == []
    lines = log_lines(workdir)
    assert lines[1] == "login -OK" and lines[2] == "login -Exception " + reason


def test_unreadable_package_version_keeps_the_login(workdir, api, facade, errors, monkeypatch):
    # A text no codec can write (a lone surrogate) is no version: the
    # interpreter's ValueError, not a binding error.
    monkeypatch.setattr(facade_module, "__version__", "1.\udc80")
    result = login(facade, api)
    assert (result.ok, result.error) == (True, "")
    assert log_lines(workdir)[-1] == "login -Exception invalid version text: '1.\\udc80'"


def open_log_files(workdir):
    target = str(workdir / "logs" / "velmora.txt")
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink(f"/proc/self/fd/{fd}") == target
        except OSError:
            pass
    return count


def test_failed_logins_do_not_leak_their_logs(workdir, api, facade, monkeypatch):
    made, closed = [], []

    class Tracked(facade_module.BackgroundLogger):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            made.append(self)

        def close(self):
            closed.append(self)
            super().close()

    monkeypatch.setattr(facade_module, "BackgroundLogger", Tracked)
    for _ in range(3):
        assert not login(facade, api, password="wrong").ok
    # Each new attempt closed the log the failed one left behind.
    assert closed == made[:2] and facade.logger is made[2]
    assert login(facade, api).ok
    assert closed == made[:3] and facade.logger is made[3]
    facade.logout()
    assert closed == made
    log_lines(workdir)                      # lets the writer finish
    assert open_log_files(workdir) == 0


def test_texts_from_outside_code_never_carry_the_secrets(workdir, api, facade, errors,
                                                         monkeypatch):
    api.users["u1"].settings["checkmode"] = "1"

    class LeakySign:
        def sign(self, signid, text, ca_path, ca_password):
            raise ValueError(f"cannot open {ca_path} with {ca_password}")

    monkeypatch.setattr(facade_module, "Sign", LeakySign)
    result = login(facade, api)
    assert result.error == "cannot open user.p12 with ******"
    assert errors == ["login -Exception cannot open user.p12 with ******"]

    class Refusing:
        def sign(self, signid, text, ca_path, ca_password):
            return type("R", (), {"isok": False, "sign_data": "", "errorcode": "1",
                                  "errormsg": "bad " + ca_password})()

    monkeypatch.setattr(facade_module, "Sign", Refusing)
    assert login(facade, api).error == CERT_PREFIX + "bad ******"
    secrets_absent(workdir)
    assert CA_PASSWORD not in repr(facade._usersettings) + repr(facade)
