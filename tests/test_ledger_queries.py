"""Margin, position and open-position queries of both account clients against
the simulated account service: envelopes, guards, refusals, the limiter and
the service's return codes."""
import re
import types

import pytest

from broker.accounts import NOT_YOURS, OMIT
from ledger_env import (
    ACTNO, CA_PASSWORD, COMPANY, FOREIGN_ACTNO, FOREIGN_COMPANY, FOREIGN_GROUP, TWINS,
    query_lines)
from velmora.core import limiter as limiter_module
from velmora.core.weblink import HttpResponse

NOT_ALLOWED = "不允許操作!"
OVER_LIMIT = "超過每分鐘限制!"
NOT_YOUR_ACCOUNT = "該帳號不允許操作!"


def body(*values):
    return {f"TAG{i}": value for i, value in enumerate(values)}


# client, call, function code, short name, begin line, request body, row record, many rows
QUERIES = [
    ("hmledger", ("get_margin", (ACTNO, "TWD")), "107", "margin",
     "get_margin actno1234567 currencyTWD begin",
     body(ACTNO, COMPANY, "", "", "TWD", "", ""), "DMargin", False),
    ("hmledger", ("get_position", (ACTNO,)), "103", "position",
     "get_position actno1234567 groupid trader begin",
     body(ACTNO, COMPANY, "", "", "", ""), "DPosition", True),
    ("hmledger", ("get_position", (ACTNO, "G9", "T9")), "103", "position",
     "get_position actno1234567 groupidG9 traderT9 begin",
     body(ACTNO, COMPANY, "", "", "", ""), "DPosition", True),
    ("hmledger", ("get_unliquidation", (ACTNO,)), "102", "unliquidation",
     "get_unliquidation actno1234567 currency action3 sort begin",
     body(ACTNO, COMPANY, "", "", "", "3", "", "", ""), "DUnliquidation", True),
    ("hmledger", ("get_unliquidation", (ACTNO, "TWD", "1", "2")), "102", "unliquidation",
     "get_unliquidation actno1234567 currencyTWD action1 sort2 begin",
     body(ACTNO, COMPANY, "", "", "TWD", "1", "", "", "2"), "DUnliquidation", True),
    ("ovledger", ("get_margin", (FOREIGN_ACTNO,)), "009", "margin",
     "get_margin actno7654321 begin",
     body(FOREIGN_ACTNO, FOREIGN_COMPANY, FOREIGN_GROUP, ""), "FMargin", True),
    ("ovledger", ("get_position", (FOREIGN_ACTNO,)), "002", "position",
     "get_position actno7654321 groupid trader begin",
     body(FOREIGN_ACTNO, FOREIGN_COMPANY, FOREIGN_GROUP, ""), "FPosition", True),
    ("ovledger", ("get_unliquidation", (FOREIGN_ACTNO,)), "021", "unliquidation",
     "get_unliquidation actno7654321  begin",
     body(FOREIGN_ACTNO, FOREIGN_COMPANY, FOREIGN_GROUP, ""), "FUnliquidation", True),
]


@pytest.mark.parametrize("name, call, code, short, begin, sent, record, many", QUERIES)
def test_each_query_sends_its_envelope_and_returns_records(workdir, web, ledger_service,
                                                           ledger_events, make_ledger, name, call,
                                                           code, short, begin, sent, record, many):
    client = make_ledger(name)
    method, args = call
    result = getattr(client, method)(*args)

    [request] = web.requests
    assert (request.method, request.path) == ("POST", "/WS_GetJson")
    assert request.header("Content-Type") == "application/x-www-form-urlencoded"
    assert request.header("Accept-Encoding") == "gzip"
    assert request.form()["data"][0].isascii()
    [envelope] = ledger_service.envelopes
    head = envelope["ROOT"]["HEAD"]
    assert list(envelope) == ["ROOT"] and list(envelope["ROOT"]) == ["HEAD", "BODY"]
    assert list(head) == ["TIME", "FUNCTION", "SYSTEMCODE", "RETURECODE"]
    assert re.fullmatch(r"[0-9]{9}", head["TIME"])
    assert (head["FUNCTION"], head["SYSTEMCODE"], head["RETURECODE"]) == (code, "API", "")
    assert list(envelope["ROOT"]["BODY"].items()) == list(sent.items())

    rows = ledger_service.reply(envelope)["ROOT"]["BODY"]["DATA"]
    module = TWINS[name].module
    assert type(result) is getattr(module, record + "Response")
    assert (result.ok, result.error) == (True, "")
    expected = [getattr(module, record)(row) for row in rows]
    assert result.data == (expected if many else expected[0])
    assert ledger_events == []
    assert query_lines(workdir, TWINS[name].log) == [
        begin, f"{short} -send {sent!r}",
        f"{short} -response {HttpResponse(True, 200, '', rows)!r}"]


def test_records_carry_the_service_values(workdir, web, ledger_service, make_ledger):
    hm = make_ledger("hmledger")
    margin = hm.get_margin(ACTNO, "USD").data
    assert (margin.currency, margin.exrate, margin.ctdab) == ("USD", 31.25, 20150.75)
    positions = hm.get_position(ACTNO).data
    assert [p.productid for p in positions] == ["TXFA6", "TXO23000A6"]       # reply order
    assert [(p.current_count, p.total_count) for p in positions] == [(1, 2), (2, 2)]
    assert positions[0].product_name == "臺股期貨" and positions[0].ot_qty_b == 2
    ov = make_ledger("ovledger")
    [line] = ov.get_margin(FOREIGN_ACTNO).data
    assert (line.currency, line.net_value, line.group) == ("USD", 50820.5, FOREIGN_GROUP)


def test_domestic_margin_takes_the_first_of_several_rows(workdir, web, ledger_service,
                                                         make_ledger):
    client = make_ledger("hmledger")
    result = client.get_margin(ACTNO, "")        # the service sends every currency
    assert result.ok and result.data.currency == "TWD" and result.data.current_count == 1


# ---- guards -------------------------------------------------------------------------

GUARDED = [("hmledger", "get_position"), ("ovledger", "get_position"),
           ("hmledger", "get_unliquidation"), ("ovledger", "get_margin")]


@pytest.mark.parametrize("name, method", GUARDED)
def test_a_disabled_client_refuses_first_and_silently(workdir, web, ledger_service, ledger_events,
                                                      make_ledger, name, method):
    client = make_ledger(name, **{"auth_" + name: False, name + "_limit_counts": 1})
    result = getattr(client, method)("no such account")
    assert (result.ok, result.error, result.data) == (False, NOT_ALLOWED, None)
    assert ledger_events.errors == [NOT_ALLOWED]
    assert client._limmiter._Countm == 0
    assert query_lines(workdir, TWINS[name].log) == []
    assert web.requests == []


@pytest.mark.parametrize("name, method", GUARDED)
def test_the_limiter_comes_before_the_account(workdir, web, ledger_service, ledger_events,
                                              make_ledger, capsys, name, method):
    client = make_ledger(name, **{name + "_limit_counts": 2})
    actno = ACTNO if name == "hmledger" else FOREIGN_ACTNO
    first = getattr(client, method)(1234567)                 # a number is not the text key
    assert (first.ok, first.error, first.data) == (False, NOT_YOUR_ACCOUNT, None)
    assert getattr(client, method)(actno).ok
    third = getattr(client, method)("unknown")                # allowance used up
    assert (third.ok, third.error, third.data) == (False, OVER_LIMIT, None)
    assert ledger_events.errors == [NOT_YOUR_ACCOUNT, OVER_LIMIT]
    assert len(web.requests) == 1
    lines = query_lines(workdir, TWINS[name].log)
    assert lines[0].startswith(f"{method} actno1234567 ")
    assert lines[-1].startswith(f"{method} actnounknown ")
    assert len(lines) == 5                                    # begin, begin send response, begin
    traces = capsys.readouterr().out.splitlines()
    assert traces[0] == "ms : 0 count = 1" and traces[2].endswith(" count = 2")


class Clock:
    """The limiter's clock, pinned: time() in seconds, moved by hand."""

    def __init__(self, now=1_700_000_000.0):
        self.now = now

    def time(self):
        return self.now


@pytest.mark.parametrize("name", sorted(TWINS))
def test_the_limiter_window_is_sixty_seconds_across_all_requests(workdir, web, ledger_service,
                                                                 ledger_events, make_ledger,
                                                                 monkeypatch, name):
    clock = Clock()
    monkeypatch.setattr(limiter_module, "time", clock)
    client = make_ledger(name, **{name + "_limit_counts": 2})
    actno = ACTNO if name == "hmledger" else FOREIGN_ACTNO
    margin = (actno, "TWD") if name == "hmledger" else (actno,)
    assert client.get_margin(*margin).ok
    clock.now += 30.0
    assert client.get_position(actno).ok
    clock.now += 29.9
    assert client.get_unliquidation(actno).error == OVER_LIMIT
    clock.now += 0.2                                            # 60.1 s after the first
    assert client.get_position(actno).ok
    assert ledger_events.errors == [OVER_LIMIT]
    assert len(web.requests) == 3


@pytest.mark.parametrize("name, method, arguments", [
    ("hmledger", "get_margin", (ACTNO,)),
    ("hmledger", "get_margin", (ACTNO, "TWD", "extra")),
    ("ovledger", "get_margin", (FOREIGN_ACTNO, "TWD")),
    ("ovledger", "get_unliquidation", (FOREIGN_ACTNO, "TWD")),
    ("hmledger", "get_position", ()),
])
def test_wrong_argument_counts_are_refused_before_anything(workdir, web, ledger_service,
                                                           ledger_events, make_ledger, name,
                                                           method, arguments):
    client = make_ledger(name, **{name + "_limit_counts": 1})
    with pytest.raises(TypeError):
        getattr(client, method)(*arguments)
    assert ledger_events == [] and web.requests == []
    assert query_lines(workdir, TWINS[name].log) == [] and client._limmiter._Countm == 0


# ---- refusals and failed replies -------------------------------------------------------


@pytest.mark.parametrize("name", sorted(TWINS))
def test_the_service_refuses_an_account_that_is_not_the_users(workdir, web, ledger_service,
                                                              ledger_events, make_ledger, name):
    client = make_ledger(name)
    client._usersettings.accounts["9999999"] = types.SimpleNamespace(
        company=COMPANY, actno="9999999", groupno="G1")
    result = client.get_position("9999999")
    assert (result.ok, result.error, result.data) == (False, NOT_YOURS, None)
    assert ledger_events.errors == [NOT_YOURS]
    lines = query_lines(workdir, TWINS[name].log)
    assert [line.split(" ")[0] for line in lines] == ["get_position", "position", "position"]
    assert lines[2] == f"position -response {HttpResponse(False, 200, NOT_YOURS, None)!r}"


def test_a_foreign_account_of_another_group_is_refused(workdir, web, ledger_service, ledger_events,
                                                       make_ledger):
    client = make_ledger("ovledger")
    client._usersettings.accounts[FOREIGN_ACTNO].groupno = "G8"
    assert client.get_unliquidation(FOREIGN_ACTNO).error == NOT_YOURS


RETURN_CODES = [("1", "查無資料"), ("2", "輸入格式錯誤"), ("3", "日期超過區間範圍"),
                ("700", "訊息平台錯誤"), ("701", "智慧單錯誤"), ("881", "AS400 連線失敗"),
                ("991", "驗章失敗"), ("992", "後臺連線失敗"), ("993", "DB連線錯誤"),
                ("998", "系統錯誤"), ("999", "WEB系統錯誤"), ("5", "錯誤代碼5"),
                ("0 ", "錯誤代碼0 ")]


@pytest.mark.parametrize("code, text", RETURN_CODES)
@pytest.mark.parametrize("name, function", [("hmledger", "103"), ("ovledger", "002")])
def test_return_codes_without_a_body_give_the_table_text(workdir, web, ledger_service,
                                                         ledger_events, make_ledger, name,
                                                         function, code, text):
    client = make_ledger(name)
    ledger_service.answer(function, returncode=code, body=OMIT)
    result = client.get_position(ACTNO if name == "hmledger" else FOREIGN_ACTNO)
    assert (result.ok, result.error, result.data) == (False, text, None)
    assert ledger_events.errors == [text]


@pytest.mark.parametrize("name", sorted(TWINS))
def test_failed_replies(workdir, web, ledger_service, ledger_events, make_ledger, name):
    client = make_ledger(name)
    actno = ACTNO if name == "hmledger" else FOREIGN_ACTNO
    outcomes = []
    ledger_service.answer("103" if name == "hmledger" else "002", returncode="1",
                          body="查無部位資料")                   # the service's own text wins
    outcomes.append(client.get_position(actno))
    web.switch("/WS_GetJson", status=500, body="internal trouble", times=1)
    outcomes.append(client.get_unliquidation(actno))
    client.weblink.timeout = 0.2
    web.switch("/WS_GetJson", delay=2.0, times=1)
    outcomes.append(client.get_unliquidation(actno))
    assert [(r.ok, r.error, r.data) for r in outcomes] == [
        (False, "查無部位資料", None), (False, "internal trouble", None), (False, "Timeout", None)]
    assert ledger_events.errors == ["查無部位資料", "internal trouble", "Timeout"]
    assert len(query_lines(workdir, TWINS[name].log)) == 9        # begin, send, response each


def test_a_service_message_never_shows_the_certificate_password(workdir, web, ledger_service,
                                                                ledger_events, make_ledger):
    client = make_ledger("hmledger")
    ledger_service.answer("103", returncode="991", body=f"bad password {CA_PASSWORD}")
    result = client.get_position(ACTNO)
    assert result.error == "bad password ******" and ledger_events.errors == [result.error]
    assert all(CA_PASSWORD not in line for line in query_lines(workdir, "hmledger.txt"))


# ---- empty replies and the catch-all path -------------------------------------------------


@pytest.mark.parametrize("name, method, args", [
    ("hmledger", "get_position", (ACTNO,)), ("hmledger", "get_unliquidation", (ACTNO,)),
    ("ovledger", "get_margin", (FOREIGN_ACTNO,)), ("ovledger", "get_position", (FOREIGN_ACTNO,)),
    ("ovledger", "get_unliquidation", (FOREIGN_ACTNO,))])
def test_no_rows_is_an_empty_success(workdir, web, ledger_service, ledger_events, make_ledger,
                                     name, method, args):
    client = make_ledger(name)
    for function in ("103", "102", "009", "002", "021"):
        ledger_service.answer(function, data=[])
    result = getattr(client, method)(*args)
    assert (result.ok, result.error, result.data) == (True, "", [])
    assert ledger_events == []


def test_domestic_margin_without_rows_takes_the_catch_all_path(workdir, web, ledger_service,
                                                               ledger_events, make_ledger):
    client = make_ledger("hmledger")
    ledger_service.answer("107", data=[])
    result = client.get_margin(ACTNO, "TWD")
    assert (result.ok, result.data) == (False, None) and result.error
    [text] = ledger_events.errors
    assert text == "margin -Exception " + result.error
    assert query_lines(workdir, "hmledger.txt")[-1] == text


@pytest.mark.parametrize("data, message", [
    (None, "'NoneType' object is not iterable"),
    ([{"TAG0": "1"}], "'TAG1'"),
    ([["not", "a", "row"]], 'type of argument "data" must be dict; got list instead'),
])
def test_unreadable_rows_take_the_catch_all_path(workdir, web, ledger_service, ledger_events,
                                                 make_ledger, data, message):
    client = make_ledger("ovledger")
    ledger_service.answer("002", data=data)
    result = client.get_position(FOREIGN_ACTNO)
    assert (result.ok, result.error, result.data) == (False, message, None)
    assert ledger_events.errors == ["position -Exception " + message]
    assert query_lines(workdir, "ovledger.txt")[-1] == "position -Exception " + message


def test_a_number_field_that_is_no_number_is_not_read_as_zero(workdir, web, ledger_service,
                                                              ledger_events, make_ledger):
    client = make_ledger("hmledger")
    ledger_service.accounts[(COMPANY, ACTNO)].margins[0]["ctdab"] = "1,012,500"
    result = client.get_margin(ACTNO, "TWD")
    assert not result.ok and "ctdab" in result.error and "1,012,500" in result.error


def test_an_account_without_its_group_takes_the_catch_all_path(workdir, web, ledger_service,
                                                               ledger_events, make_ledger):
    client = make_ledger("ovledger")
    client._usersettings.accounts[FOREIGN_ACTNO] = types.SimpleNamespace(company=FOREIGN_COMPANY)
    result = client.get_margin(FOREIGN_ACTNO)
    assert result.ok is False and "groupno" in result.error
    assert ledger_events.errors == ["margin -Exception " + result.error]
    assert web.requests == []


def test_a_raising_error_callback_is_caught_once_then_reaches_the_caller(workdir, web,
                                                                         ledger_service,
                                                                         make_ledger):
    client = make_ledger("hmledger", auth_hmledger=False)
    seen = []

    def once(text):
        seen.append(text)
        if len(seen) == 1:
            raise ValueError("script bug")

    client.on_error = once
    result = client.get_position(ACTNO)
    assert (result.ok, result.error) == (False, "script bug")
    assert seen == [NOT_ALLOWED, "position -Exception script bug"]

    def always(text):
        raise ValueError("again")

    client.on_error = always
    with pytest.raises(ValueError, match="again"):
        client.get_position(ACTNO)

    def interrupted(text):
        raise KeyboardInterrupt

    client.on_error = interrupted
    with pytest.raises(KeyboardInterrupt):
        client.get_position(ACTNO)
