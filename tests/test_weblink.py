"""Weblink against the simulated web API: envelopes, outcomes, time-outs,
gzip, TLS trust and the redirect rules."""

import dataclasses
import datetime as real_datetime
import json
import os
import threading
import time
import urllib.parse

import pytest

from broker.accounts import OMIT, AccountService, envelope_reply
from broker.web import Reply, TestCA, WebServer
from velmora.core import weblink
from velmora.core.weblink import HttpResponse, Weblink, map_return_code_to_contents

CA_SETTINGS = ("REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR")


@pytest.fixture
def account(web):
    return AccountService(web)


@pytest.fixture
def other_origin():
    with WebServer() as server:
        yield server


@pytest.fixture(scope="module")
def test_ca(tmp_path_factory):
    return TestCA(tmp_path_factory.mktemp("ca"))


@pytest.fixture
def untrusting(monkeypatch):
    for name in CA_SETTINGS:
        monkeypatch.delenv(name, raising=False)


def failure(errormessage):
    return HttpResponse(False, "", errormessage, None)


# --------------------------------------------------------------------------
# Module surface


def test_module_names_pass_on_by_star_import():
    names = {}
    exec("from velmora.core.weblink import *", names)
    assert names["json"] is json
    assert names["datetime"] is real_datetime.datetime
    assert names["dataclass"] is dataclasses.dataclass
    for name in ("Weblink", "HttpResponse", "SystemCodeMapping", "map_return_code_to_contents"):
        assert name in names


def test_http_response_is_a_four_field_data_class():
    assert [f.name for f in dataclasses.fields(HttpResponse)] == [
        "ok", "statuscode", "errormessage", "data"]
    with pytest.raises(TypeError):
        HttpResponse(True, 200, "")
    record = HttpResponse(True, 200, "", [{"a": "中"}])
    assert record == HttpResponse(True, 200, "", [{"a": "中"}])
    assert repr(record) == "HttpResponse(ok=True, statuscode=200, errormessage='', data=[{'a': '中'}])"
    with pytest.raises(TypeError):
        hash(record)


def test_weblink_constructor_defaults_and_change_url():
    link = Weblink("http://a:1", "/WS_GetJson")
    assert (link.url, link.path, link.systemcode, link.timeout) == (
        "http://a:1", "/WS_GetJson", "API", 30)
    assert link.change_url("http://b:2") is None
    assert (link.url, link.path, link.systemcode, link.timeout) == (
        "http://b:2", "/WS_GetJson", "API", 30)


def test_system_code_table():
    assert [(row["SYSTEMCODE"], row["CONTENTS"]) for row in weblink.SystemCodeMapping] == [
        ("0", "成功"), ("1", "查無資料"), ("2", "輸入格式錯誤"), ("3", "日期超過區間範圍"),
        ("700", "訊息平台錯誤"), ("701", "智慧單錯誤"), ("881", "AS400 連線失敗"),
        ("991", "驗章失敗"), ("992", "後臺連線失敗"), ("993", "DB連線錯誤"),
        ("998", "系統錯誤"), ("999", "WEB系統錯誤")]
    assert map_return_code_to_contents("881") == "AS400 連線失敗"
    assert map_return_code_to_contents("5") == "錯誤代碼5"
    with pytest.raises(TypeError):  # the number 0 is not the text "0"
        map_return_code_to_contents(0)


# --------------------------------------------------------------------------
# query: the account service's envelope


class PinnedClock(real_datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2024, 5, 6, 9, 5, 7, 123987)


def test_query_envelope_member_by_member(web, account, monkeypatch):
    monkeypatch.setattr(weblink, "datetime", PinnedClock)
    account.answer("107", "0", [])
    body = {"actno": "1234567", "name": "王小明", "n": 1}
    result = Weblink(web.url, "/WS_GetJson").query("107", body)
    assert result == HttpResponse(True, 200, "", [])

    (request,) = web.requests_to("/WS_GetJson")
    assert request.method == "POST"
    assert request.header("Content-Type") == "application/x-www-form-urlencoded"
    assert request.header("Accept-Encoding") == "gzip"
    request.body.decode("ascii")  # the whole form is ASCII
    form = request.form()
    assert list(form) == ["data"]
    (text,) = form["data"]
    assert text.isascii()
    envelope = json.loads(text)
    assert list(envelope) == ["ROOT"]
    assert list(envelope["ROOT"]) == ["HEAD", "BODY"]
    assert list(envelope["ROOT"]["HEAD"].items()) == [
        ("TIME", "090507123"), ("FUNCTION", "107"), ("SYSTEMCODE", "API"), ("RETURECODE", "")]
    assert envelope["ROOT"]["BODY"] == body
    assert list(envelope["ROOT"]["BODY"]) == ["actno", "name", "n"]
    # Exactly the interpreter's encoder at its defaults, form-encoded.
    assert text == json.dumps(envelope)
    assert request.body == urllib.parse.urlencode({"data": json.dumps(envelope)}).encode()


def test_query_time_is_nine_digits_of_the_real_clock(web, account):
    account.answer("103", "0", [])
    before = real_datetime.datetime.now()
    Weblink(web.url, "/WS_GetJson").query("103", {})
    after = real_datetime.datetime.now()
    stamp = account.envelopes[0]["ROOT"]["HEAD"]["TIME"]
    assert len(stamp) == 9 and stamp.isdigit()
    if before.date() == after.date():
        assert before.strftime("%H%M%S%f")[:9] <= stamp <= after.strftime("%H%M%S%f")[:9]


def test_query_sends_its_systemcode_and_to_the_changed_url(web, account, other_origin):
    other = AccountService(other_origin)
    other.answer("119", "0", [{"TAG2": "00"}])
    link = Weblink(web.url, "/WS_GetJson", "XYZ")
    link.change_url(other_origin.url)
    assert link.query("119", {}).data == [{"TAG2": "00"}]
    assert other.envelopes[0]["ROOT"]["HEAD"]["SYSTEMCODE"] == "XYZ"
    assert web.requests == []


ROWS = [{"TAG0": "a", "TAG1": "中文"}, {"TAG0": "b", "TAG1": None}]


@pytest.mark.parametrize("reply, expected", [
    (envelope_reply("0", ROWS), HttpResponse(True, 200, "", ROWS)),
    (envelope_reply("1", body={"MSG": "無帳號"}), HttpResponse(False, 200, {"MSG": "無帳號"}, None)),
    (envelope_reply("1", body="帳號錯誤"), HttpResponse(False, 200, "帳號錯誤", None)),
    (envelope_reply("1", body=OMIT), HttpResponse(False, 200, "查無資料", None)),
    (envelope_reply("5", body=OMIT), HttpResponse(False, 200, "錯誤代碼5", None)),
    # The number 0 is no success; a BODY then wins as for any other code.
    (envelope_reply(0, ROWS), HttpResponse(False, 200, {"DATA": ROWS}, None)),
], ids=["success", "body-dict", "body-text", "table", "unknown-code", "numeric-zero"])
def test_query_reply_outcomes(web, account, reply, expected):
    account.on("107", lambda envelope, request: reply)
    assert Weblink(web.url, "/WS_GetJson").query("107", {}) == expected


@pytest.mark.parametrize("reply", [
    envelope_reply("0", body=OMIT),            # success without BODY
    envelope_reply("0", body={"OTHER": 1}),    # success without DATA
    envelope_reply(5, body=OMIT),              # non-text code matching no row
    {"NOROOT": {}},
    "<html>busy</html>",                       # not JSON at all
], ids=["no-body", "no-data", "numeric-code", "no-root", "not-json"])
def test_query_bad_replies_are_general_failures(web, account, reply):
    account.on("107", lambda envelope, request: reply)
    result = Weblink(web.url, "/WS_GetJson").query("107", {})
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert isinstance(result.errormessage, str) and result.errormessage


def test_query_body_the_encoder_rejects_is_a_general_failure(web, account):
    result = Weblink(web.url, "/WS_GetJson").query("107", {"when": object()})
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "not JSON serializable" in result.errormessage
    assert web.requests == []


def test_query_gzip_reply(web, account):
    account.answer("107", "0", ROWS)
    web.switch("/WS_GetJson", gzip=True)
    assert Weblink(web.url, "/WS_GetJson").query("107", {}) == HttpResponse(True, 200, "", ROWS)


# --------------------------------------------------------------------------
# post and get


def test_post_sends_json_and_returns_the_reply(web):
    web.route("POST", "/KVTX_webapi/login", lambda request: {"Status": "0", "msg": "登入成功"})
    link = Weblink(web.url + "/KVTX_webapi", "")
    result = link.post("/login?lang=tw", {"userid": "A123", "pw": "密"})
    assert (result.ok, result.statuscode, result.errormessage) == (True, 200, "")
    reply = result.data
    assert repr(reply) == "<WebReply [200]>"
    assert repr(result) == ("HttpResponse(ok=True, statuscode=200, errormessage='', "
                            "data=<WebReply [200]>)")
    assert reply.status_code == 200
    assert json.loads(reply.text) == reply.json() == {"Status": "0", "msg": "登入成功"}
    assert json.loads(reply.content) == reply.json()
    assert reply.headers["content-type"] == reply.headers.get("Content-Type")
    assert "CONTENT-TYPE" in reply.headers
    assert reply.url == web.url + "/KVTX_webapi/login?lang=tw"

    (request,) = web.requests
    assert request.target == "/KVTX_webapi/login?lang=tw"
    assert request.header("Content-Type") == "application/json"
    assert request.header("Accept-Encoding") == "gzip"
    assert request.body == json.dumps({"userid": "A123", "pw": "密"}).encode()
    assert request.body.isascii()


def test_post_of_the_empty_text_sends_two_quotes(web):
    web.route("POST", "/X72", lambda request: [])
    assert Weblink(web.url, "").post("/X72", "").ok
    assert web.requests[0].body == b'""'


def test_post_after_change_url_uses_new_base_and_same_path(web, other_origin):
    other_origin.route("POST", "/api/exchange", lambda request: [])
    link = Weblink(web.url, "/api")
    link.change_url(other_origin.url)
    assert link.post("/exchange", "").ok
    assert web.requests == [] and len(other_origin.requests) == 1


def test_get_headers_token_and_params(web):
    web.route("GET", "/Bar/minute", lambda request: b'[{"c": 1}]')
    link = Weblink(web.url, "/Bar")
    result = link.get("/minute?symbol=TXF&n=2", {"from": "2024-01-02 08:45", "k": [1, 2],
                                                  "skip": None}, "tok-1")
    assert result.ok and json.loads(result.data.content) == [{"c": 1}]
    (request,) = web.requests
    assert [name for name, _ in request.headers if name in
            ("Content-Type", "Accept-Encoding", "X-API-KEY")] == [
        "Content-Type", "Accept-Encoding", "X-API-KEY"]
    assert request.header("X-API-KEY") == "tok-1"
    assert request.header("Content-Type") == "application/json"
    assert request.raw_query == "symbol=TXF&n=2&from=2024-01-02+08%3A45&k=1&k=2"


def test_get_defaults_send_an_empty_token_and_no_params(web):
    web.route("GET", "/Bar/day", lambda request: [])
    assert Weblink(web.url, "/Bar").get("/day?s=1").ok
    (request,) = web.requests
    assert request.has_header("X-API-KEY") and request.header("X-API-KEY") == ""
    assert request.raw_query == "s=1"


def test_get_refuses_a_token_that_would_add_a_header(web):
    result = Weblink(web.url, "").get("/Bar", None, "tok\r\nX-Evil: 1")
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert web.requests == []


# --------------------------------------------------------------------------
# Outcomes shared by the requests


def call(link, kind):
    if kind == "query":
        return link.query("107", {})
    if kind == "post":
        return link.post("/", {})
    return link.get("/")


@pytest.mark.parametrize("kind", ["query", "post", "get"])
@pytest.mark.parametrize("status", [500, 404, 201])
def test_any_status_but_200_fails_with_the_body_text(web, kind, status):
    web.route("*", "/", lambda request: Reply(status, "服務忙碌 busy"))
    result = call(Weblink(web.url, ""), kind)
    assert result == HttpResponse(False, status, "服務忙碌 busy", None)
    assert type(result.statuscode) is int


@pytest.mark.parametrize("kind", ["query", "post", "get", "connect_test"])
def test_time_out(web, kind):
    web.switch(delay=10)
    link = Weblink(web.url, "", timeout=0.3)
    started = time.monotonic()
    result = link.connect_test() if kind == "connect_test" else call(link, kind)
    assert result == failure("Timeout")
    assert time.monotonic() - started < 5


@pytest.mark.parametrize("kind, stalling", [
    *[(kind, "trickled reply") for kind in ("query", "post", "get", "connect_test")],
    # The reachability test follows no redirect.
    *[(kind, "chain of slow redirects") for kind in ("query", "post", "get")],
])
def test_one_deadline_bounds_the_whole_exchange(web, kind, stalling):
    # Every single wait is short (each header line of the trickled reply too);
    # only the exchange as a whole runs long.
    if stalling == "trickled reply":
        web.route("*", "/", lambda request: {"padding": "x" * 1000})
        web.switch(trickle=0.01)
    else:
        web.switch(delay=0.3, redirect="/")
    link = Weblink(web.url, "", timeout=1.0)
    started = time.monotonic()
    result = link.connect_test() if kind == "connect_test" else call(link, kind)
    assert result == failure("Timeout")
    assert time.monotonic() - started < 5


@pytest.fixture
def unanswered_port():
    """A port whose listener never accepts and whose queue is full, so a
    new connection stalls in its handshake (or, where the system still
    completes it, is never read)."""
    import socket

    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(3):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", port))
        fillers.append(filler)
    yield port
    for sock in fillers + [listener]:
        sock.close()


@pytest.mark.parametrize("kind", ["query", "post", "get", "connect_test"])
def test_time_out_while_connecting(unanswered_port, kind):
    link = Weblink(f"http://127.0.0.1:{unanswered_port}", "", timeout=0.3)
    started = time.monotonic()
    result = link.connect_test() if kind == "connect_test" else call(link, kind)
    assert result == failure("Timeout")
    assert time.monotonic() - started < 5


@pytest.mark.parametrize("kind", ["query", "post", "get"])
def test_unreachable_and_schemeless_addresses_fail_with_text(web, kind):
    port = web.port
    web.stop()
    for url in (f"http://127.0.0.1:{port}", f"127.0.0.1:{port}", None):
        result = call(Weblink(url, ""), kind)
        assert (result.ok, result.statuscode, result.data) == (False, "", None)
        assert isinstance(result.errormessage, str) and result.errormessage


@pytest.mark.parametrize("timeout", [0, -1, "30"])
def test_unusable_timeout_is_a_general_failure(web, timeout):
    link = Weblink(web.url, "", timeout=timeout)
    for kind in ("query", "post", "get"):
        result = call(link, kind)
        assert (result.ok, result.statuscode, result.data) == (False, "", None)
        assert result.errormessage
    assert link.connect_test().ok is False
    assert web.requests == []


def test_timeout_none_waits_without_limit(web):
    web.route("POST", "/", lambda request: [])
    assert Weblink(web.url, "", timeout=None).post("/", "").ok


def test_post_and_get_pass_a_non_json_reply_through(web):
    web.route("*", "/", lambda request: "<html>maintenance</html>")
    for kind in ("post", "get"):
        result = call(Weblink(web.url, ""), kind)
        assert result.ok and result.data.text == "<html>maintenance</html>"
        with pytest.raises(ValueError):
            result.data.json()


def test_gzip_reply_is_decompressed(web):
    web.route("*", "/", lambda request: {"rows": ["中文"] * 50})
    web.switch(gzip=True)
    for kind in ("post", "get"):
        result = call(Weblink(web.url, ""), kind)
        assert result.data.headers["Content-Encoding"] == "gzip"
        assert result.data.json() == {"rows": ["中文"] * 50}
    assert all(r.header("Accept-Encoding") == "gzip" for r in web.requests)


def test_requests_on_one_instance_run_in_parallel(web):
    # Both requests must be in the server at once: the GIL is not held while
    # a request waits.
    meeting = threading.Barrier(2)

    def meet(request):
        meeting.wait(timeout=5)
        return []

    web.route("POST", "/meet", meet)
    link = Weblink(web.url, "")
    results = []
    worker = threading.Thread(target=lambda: results.append(link.post("/meet", "")))
    worker.start()
    results.append(link.post("/meet", ""))
    worker.join(10)
    assert [r.ok for r in results] == [True, True]


# --------------------------------------------------------------------------
# connect_test


@pytest.mark.parametrize("suffix", ["", "/", "/KVTX_webapi", "/a/b?x=1"])
def test_connect_test_sends_head_to_scheme_and_host_only(web, suffix):
    result = Weblink(web.url + suffix, "/WS_GetJson").connect_test()
    assert result == HttpResponse(True, 200, "", None)
    (request,) = web.requests
    assert (request.method, request.target) == ("HEAD", "/")


@pytest.mark.parametrize("status", [204, 301, 404, 500])
def test_connect_test_other_status_is_no_success(web, status):
    web.switch(status=status, headers={"Location": "/elsewhere"})
    assert Weblink(web.url, "").connect_test() == HttpResponse(False, status, "", None)
    assert len(web.requests) == 1  # the redirect is not followed


def test_connect_test_failures_carry_the_error_object(web):
    result = Weblink("127.0.0.1", "").connect_test()  # no "//": nothing sent
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert isinstance(result.errormessage, IndexError)
    result = Weblink(None, "").connect_test()
    assert isinstance(result.errormessage, Exception)
    port = web.port
    web.stop()
    result = Weblink(f"http://127.0.0.1:{port}", "").connect_test()
    assert (result.ok, result.statuscode) == (False, "")
    assert isinstance(result.errormessage, ConnectionError)


# --------------------------------------------------------------------------
# Redirects: followed within one origin only


def test_same_origin_redirect_keeps_method_body_and_token(web):
    web.route("*", "/new", lambda request: {"moved": True})
    web.switch("/old", redirect="/new", redirect_status=307)
    link = Weblink(web.url, "")
    result = link.post("/old", {"a": 1})
    assert result.ok and result.data.url == web.url + "/new"
    old, new = web.requests
    assert (new.method, new.body) == ("POST", old.body)
    web.clear()
    web.switch("/old", redirect=web.url + "/new", redirect_status=302)
    assert link.get("/old", None, "tok").ok
    assert web.requests[1].header("X-API-KEY") == "tok"


def test_redirect_after_post_continues_as_get(web):
    web.route("GET", "/done", lambda request: [])
    web.switch("/form", redirect="/done", redirect_status=303)
    assert Weblink(web.url, "").post("/form", {"a": 1}).ok
    assert [(r.method, r.body) for r in web.requests] == [("POST", b'{"a": 1}'), ("GET", b"")]


@pytest.mark.parametrize("status", [301, 302, 307, 308])
def test_redirect_to_another_origin_is_a_failure_and_sends_nothing(web, other_origin, status):
    other_origin.route("*", "/steal", lambda request: [])
    web.switch(redirect=other_origin.url + "/steal", redirect_status=status)
    link = Weblink(web.url, "")
    reason = f"redirect to another origin refused: {status} to {other_origin.url}/steal"
    assert link.post("/login", {"pw": "secret"}) == HttpResponse(False, status, reason, None)
    assert link.get("/Bar", None, "tok") == HttpResponse(False, status, reason, None)
    assert link.query("107", {}) == HttpResponse(False, status, reason, None)
    assert other_origin.requests == []


@pytest.mark.parametrize("target", ["https://127.0.0.1:{port}/a", "http://localhost:{port}/a"],
                         ids=["scheme", "host-name"])
def test_redirect_to_another_scheme_or_host_on_the_same_port_is_refused(web, target):
    target = target.format(port=web.port)
    web.switch("/a", redirect=target)
    assert Weblink(web.url, "").post("/a", "") == HttpResponse(
        False, 302, f"redirect to another origin refused: 302 to {target}", None)
    assert len(web.requests) == 1


def test_endless_redirect_is_a_general_failure(web):
    web.switch("/loop", redirect="/loop")
    result = Weblink(web.url, "").get("/loop")
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "redirect" in result.errormessage


# --------------------------------------------------------------------------
# HTTPS: server certificates are checked


@pytest.fixture
def secure(test_ca):
    with WebServer(tls=test_ca) as server:
        server.route("POST", "/login", lambda request: {"ok": 1})
        yield server


@pytest.mark.parametrize("setting", ["SSL_CERT_FILE", "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE"])
def test_https_with_the_test_ca_trusted(secure, test_ca, untrusting, monkeypatch, setting):
    monkeypatch.setenv(setting, test_ca.ca_path)
    link = Weblink(secure.url, "")
    assert link.connect_test() == HttpResponse(True, 200, "", None)
    result = link.post("/login", "")
    assert result.ok and result.data.json() == {"ok": 1}
    assert [r.scheme for r in secure.requests] == ["https", "https"]


def test_https_refused_when_the_ca_is_not_trusted(secure, untrusting):
    link = Weblink(secure.url, "")
    result = link.post("/login", {"pw": "secret"})
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "certificate" in result.errormessage.lower()
    assert link.connect_test().ok is False
    assert secure.requests == []


def test_ctrl_c_ends_a_waiting_request(web):
    import os
    import signal

    class Interrupted(BaseException):
        pass

    def raise_interrupted(signum, frame):
        raise Interrupted

    web.switch("/slow", delay=10)

    def interrupt_once_waiting():
        if web.wait_for_requests(1, timeout=5):
            os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, raise_interrupted)
    try:
        sender = threading.Thread(target=interrupt_once_waiting)
        sender.start()
        started = time.monotonic()
        with pytest.raises(Interrupted):
            Weblink(web.url, "").post("/slow", "")
        assert time.monotonic() - started < 5
        sender.join(5)
    finally:
        signal.signal(signal.SIGINT, previous)


# --------------------------------------------------------------------------
# Kept connections: reused, safe across threads, never a wrong answer


def echo(request):
    return {"i": request.query.get("i", [""])[0], "path": request.path}


@pytest.fixture(params=["http", "https"])
def kept(request, test_ca, untrusting, monkeypatch):
    """A keep-alive server over plain HTTP or HTTPS (the test CA trusted)."""
    tls = None
    if request.param == "https":
        monkeypatch.setenv("SSL_CERT_FILE", test_ca.ca_path)
        tls = test_ca
    with WebServer(tls=tls) as server:
        server.route("*", "/echo", echo)
        AccountService(server).answer("107", "0", ROWS)
        yield server


def test_a_kept_connection_serves_every_kind_of_request(kept):
    link = Weblink(kept.url, "")
    assert link.connect_test().ok
    assert link.post("/echo?i=1", {"a": 1}).data.json() == {"i": "1", "path": "/echo"}
    assert link.get("/echo?i=2").data.json() == {"i": "2", "path": "/echo"}
    assert Weblink(kept.url, "/WS_GetJson").query("107", {}).data == ROWS
    for i in range(5):
        assert link.get(f"/echo?i={i}").data.json()["i"] == str(i)
    assert len(kept.requests) == 9
    assert kept.connections == 1


def test_threads_sharing_one_weblink_each_get_their_own_answers(kept):
    link = Weblink(kept.url, "")
    wrong = []

    def work(tag):
        for i in range(40):
            key = f"{tag}-{i}"
            result = link.post(f"/echo?i={key}", "") if i % 2 else link.get(f"/echo?i={key}")
            if not result.ok or result.data.json()["i"] != key:
                wrong.append((key, result))

    threads = [threading.Thread(target=work, args=(tag,)) for tag in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert wrong == []
    assert len(kept.requests) == 160
    assert kept.connections <= 4  # one kept connection per thread


def test_a_server_closing_idle_connections_still_gets_answers(test_ca, untrusting, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", test_ca.ca_path)
    for tls in (None, test_ca):
        with WebServer(tls=tls, idle_timeout=0.05) as server:
            server.route("*", "/echo", echo)
            link = Weblink(server.url, "")
            for i in range(3):
                assert link.get(f"/echo?i={i}").data.json()["i"] == str(i)
                assert server.wait_for_open(0)  # closed behind the client's back
            assert server.connections == 3


def test_a_kept_connection_dropped_mid_request_is_retried_or_fails(kept):
    link = Weblink(kept.url, "")
    assert link.get("/echo?i=0").ok
    kept.switch("/echo", drop=True, times=1)
    result = link.get("/echo?i=1")
    # A fresh connection answers (the request is sent again), or the failure
    # is reported; never someone else's answer.
    if result.ok:
        assert result.data.json()["i"] == "1"
    else:
        assert (result.statuscode, result.data) == ("", None) and result.errormessage
    assert link.get("/echo?i=2").data.json()["i"] == "2"


def test_an_abandoned_reply_never_answers_the_next_request(kept):
    release = threading.Event()

    def slow(request):
        release.wait(5)
        return {"i": "slow"}

    kept.route("GET", "/slow", slow)
    link = Weblink(kept.url, "", timeout=0.3)
    assert link.get("/echo?i=0").ok
    assert link.get("/slow") == failure("Timeout")
    release.set()
    assert kept.wait_for_open(0)  # the client let go of the connection it gave up on
    assert link.get("/echo?i=1").data.json()["i"] == "1"


# --------------------------------------------------------------------------
# Hostile replies: bounded bodies, odd header lines


@pytest.mark.parametrize("compressed", [False, True], ids=["plain", "gzip"])
def test_reply_body_beyond_the_limit_is_a_clear_failure(web, monkeypatch, compressed):
    monkeypatch.setattr(weblink, "REPLY_SIZE_LIMIT", 1000)
    web.route("*", "/fits", lambda request: b"x" * 1000)
    web.route("*", "/big", lambda request: b"x" * 1001)
    web.switch(gzip=compressed)
    link = Weblink(web.url, "")
    assert link.get("/fits").data.content == b"x" * 1000
    for result in (link.get("/big"), link.post("/big", "")):
        assert result == failure("reply body larger than the limit of 1000 bytes")
    monkeypatch.setattr(weblink, "REPLY_SIZE_LIMIT", None)  # no limit
    assert link.get("/big").ok


def test_a_gzip_bomb_stops_at_the_default_limit(web):
    import zlib

    limit = weblink.REPLY_SIZE_LIMIT
    assert 10 * 2**20 <= limit <= 100 * 2**20
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)  # gzip framing
    zeros = bytes(2**20)
    bomb = b"".join(packer.compress(zeros) for _ in range(limit // 2**20 + 1)) + packer.flush()
    web.route("*", "/bomb", lambda request: Reply(200, bomb, {"Content-Encoding": "gzip"}))
    account = AccountService(web)
    account.on("107", lambda envelope, request: Reply(200, bomb, {"Content-Encoding": "gzip"}))
    expected = failure(f"reply body larger than the limit of {limit} bytes")
    assert Weblink(web.url, "").post("/bomb", "") == expected
    assert Weblink(web.url, "/WS_GetJson").query("107", {}) == expected


@pytest.mark.parametrize("line", ["   ", "\t", " folded before any header", ": no name",
                                  "X-Empty:", "X-Blank:    "])
def test_odd_header_lines_are_skipped(web, line):
    web.route("*", "/", lambda request: Reply(200, "body", {"X-Before": "1"}))
    web.switch(header_lines=[line])
    result = Weblink(web.url, "").get("/")
    assert result.ok and result.data.text == "body"
    assert result.data.headers["X-Before"] == "1"


@pytest.mark.parametrize("line", ["   ", "no colon here"])
def test_odd_header_lines_leave_nothing_behind(line):
    import os

    def descriptors():
        assert server.wait_for_open(0)  # the server's side of each exchange is closed too
        return len(os.listdir("/proc/self/fd"))

    with WebServer(keep_alive=False) as server:
        server.route("*", "/", lambda request: "body")
        server.switch(header_lines=[line])
        link = Weblink(server.url, "")
        link.get("/")
        before = descriptors()
        for _ in range(50):
            result = link.get("/")
            assert result.ok or (result.statuscode, result.data) == ("", None)
        assert descriptors() <= before


def test_a_kept_connection_never_outlives_the_trust_it_was_made_under(secure, test_ca, untrusting,
                                                                     monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", test_ca.ca_path)
    link = Weblink(secure.url, "")
    assert link.post("/login", "").ok
    monkeypatch.delenv("SSL_CERT_FILE")
    result = link.post("/login", "")
    assert (result.ok, result.statuscode) == (False, "")
    assert "certificate" in result.errormessage.lower()
    assert len(secure.requests) == 1


def test_a_request_made_inside_a_signal_handler_during_another(web):
    import os
    import signal

    web.route("*", "/echo", echo)
    web.switch("/slow", delay=0.5)
    web.route("*", "/slow", lambda request: {"i": "slow"})
    link = Weblink(web.url, "")
    assert link.get("/echo?i=0").ok
    inner = []

    def handler(signum, frame):
        inner.append(link.get("/echo?i=inner"))

    def interrupt_once_waiting():
        if web.wait_for_requests(2, timeout=5):
            os.kill(os.getpid(), signal.SIGUSR1)

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        sender = threading.Thread(target=interrupt_once_waiting)
        sender.start()
        outer = link.get("/slow")
        sender.join(5)
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert outer.ok and outer.data.json()["i"] == "slow"
    assert [result.data.json()["i"] for result in inner] == ["inner"]
    assert link.get("/echo?i=after").data.json()["i"] == "after"


# The sanitizer runtime does not lock its allocator around fork: a child
# forked while another thread allocates can wait for ever on that lock.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="fork under the address sanitizer may deadlock in its allocator")
def test_a_forked_child_never_shares_its_parents_connection(kept):
    import os

    link = Weblink(kept.url, "", timeout=5)  # a confused exchange fails, not hangs
    assert link.get("/echo?i=parent").ok  # a connection kept in the parent

    def many(tag):
        return all(link.get(f"/echo?i={tag}{n}").data.json()["i"] == f"{tag}{n}"
                   for n in range(30))

    child = os.fork()
    if child == 0:
        os._exit(0 if many("child") else 1)
    mine = many("parent")
    _, status = os.waitpid(child, 0)
    assert mine and os.waitstatus_to_exitcode(status) == 0
