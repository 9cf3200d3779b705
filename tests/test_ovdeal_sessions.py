"""Foreign order client: signed orders, a failed write, reconnection, the
working-order reload, history queries, close, and secrets kept out of every
text."""
import threading
import time

import pytest

import certs
from ovdeal_env import *  # noqa: F401,F403
from ovdeal_env import ACCOUNTS, ACTNO, SIGNID, USERID, FReplaceObject, log_lines, new_order, wait_until

import velmora.trade.ovdeal as ovdeal_module
from velmora.trade.ovrules import Ovrules

CA_PASSWORD = "ca-secret-5678"


@pytest.fixture(scope="module")
def user_cert(tmp_path_factory):
    return certs.user_pkcs12(tmp_path_factory.mktemp("user"), SIGNID, password=CA_PASSWORD)


@pytest.fixture(scope="module")
def other_cert(tmp_path_factory):
    return certs.user_pkcs12(tmp_path_factory.mktemp("other"), SIGNID, password=CA_PASSWORD)


def signed_trader(trader, cert, checkmode="1", **settings):
    return trader(ca_path=cert.path, ca_password=CA_PASSWORD, certificate=cert.cert, checkmode=checkmode,
                  **settings)


# ---- signed orders ----------------------------------------------------------------


@pytest.mark.parametrize("checkmode", ["1", "2"])
def test_signed_orders_verify_with_the_users_certificate(trader, service, user_cert, checkmode):
    service.certificates[USERID] = user_cert.cert
    _, client, seen = signed_trader(trader, user_cert, checkmode)
    client.order(new_order(note="signed"))
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    orderno = seen.replies[-1].orderno
    change = FReplaceObject("m", ACTNO, orderno, "R", "L", 6001.0, note="re")
    assert client.replace_order(change).issend
    new, changed = service.wait_requests(2)
    assert (new.signature, changed.signature) == ("ok", "ok")
    assert new.id == "New" and new.oridata.startswith("0  1 F000000 ")
    seen.wait(lambda: seen.replies[-1].orderstatus == Ovrules.ORDEREDCHANGE)


def test_unsigned_with_another_checkmode(trader, service, user_cert):
    _, client, _ = signed_trader(trader, user_cert, "0")
    assert client.order(new_order()).issend
    request = service.wait_requests(1)[0]
    assert (request.id, request.oridata, request.signdata, request.signature) == ("N", "", "", "unsigned")


def test_a_signature_of_another_key_is_refused_by_the_service(trader, service, user_cert, other_cert):
    service.certificates[USERID] = other_cert.cert
    _, client, seen = signed_trader(trader, user_cert)
    response = client.order(new_order())
    seen.wait(lambda: seen.replies)
    assert service.requests[0].signature.startswith("InvalidSignature")
    assert seen.replies[0] is client._replylogic._SeqData[response.seq]
    assert seen.replies[0].orderstatus == "中台回覆錯誤:0000099 驗章失敗"


def test_signing_refusal_sends_nothing_and_never_shows_the_password(trader, service, user_cert, monkeypatch,
                                                                    workdir):
    service.certificates[USERID] = user_cert.cert
    _, client, seen = signed_trader(trader, user_cert)
    client.order(new_order())
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    orderno = seen.replies[-1].orderno

    class LeakySign:
        def sign(self, signid, text, ca_path, ca_password):
            class Result:
                isok, sign_data, errorcode = False, "", "5002"
                errormsg = "bad password " + ca_password
            return Result()

    monkeypatch.setattr(ovdeal_module, "Sign", LeakySign)
    serial = client._replylogic._order_current_serial
    seen.errors.clear()
    response = client.order(new_order())
    changed = client.replace_order(FReplaceObject("4", ACTNO, orderno))
    assert (response.issend, response.errorcode) == (False, "MSG016")
    assert response.errormsg == "orderSend -sign error 5002 bad password ******"
    assert changed.errormsg == "replace_order -sign error 5002 bad password ******"
    assert seen.errors == ["orderSend -sign error 5002 bad password ******",
                           "replace_order - replace_order -sign error 5002 bad password ******"]
    assert client._replylogic._order_current_serial == serial
    assert len(service.requests) == 1
    lines = log_lines(workdir, "ovdeal.txt")
    assert "orderSend -sign error 5002 bad password ******" in lines
    assert not any(CA_PASSWORD in line for line in lines)


# ---- a failed write ----------------------------------------------------------------


def test_a_frame_that_cannot_be_written_leaves_no_booking(trader, service):
    _, client, seen = trader()
    client.order(new_order())
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    record = seen.replies[-1]
    state = (record.orderstatus, record.statuscode, record.rawstatus)

    def broken(frame):
        raise ConnectionResetError(104, "Connection reset by peer")

    class Link:  # the link as a write that fails sees it
        connected = True
        socket = type("S", (), {"sendall": staticmethod(broken)})()
    real, client._wirelink = client._wirelink, Link()
    seen.errors.clear()
    try:
        cancel = client.replace_order(FReplaceObject("4", ACTNO, record.orderno))
        fresh = client.order(new_order())
    finally:
        client._wirelink = real
    assert (cancel.issend, cancel.errorcode, fresh.issend, fresh.errorcode) == (False, "MSG016", False, "MSG016")
    assert cancel.errormsg.startswith("orderSend -Exception ") and fresh.errormsg.startswith("orderSend -Exception ")
    assert seen.errors == ["replace_order - " + cancel.errormsg, fresh.errormsg]
    assert (record.orderstatus, record.statuscode, record.rawstatus) == state
    assert len(client._replylogic._SeqData) == 1 and client._replylogic._NewSeqData == {}


# ---- reconnection --------------------------------------------------------------------


def test_reconnect_during_trading_loses_nothing(trader, service):
    _, client, seen = trader()
    client._wirelink.reconnect_interval = 0.1
    first = service.latest
    client.order(new_order(qty=2))
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    record = seen.replies[-1]
    order = service.ov_orders[record.orderno]

    first.close()
    second = service.wait_connection(2)
    service.wait_subscriptions(4)
    wait_until(lambda: client._wirelink.connected)
    assert second.seq_prefix != first.seq_prefix
    # A fill of the earlier order arrives on the new connection and lands on
    # the same record; new orders are numbered from the new prefix.
    second.push(service.ov_fill_frame(order, 2))
    seen.wait(lambda: seen.matches)
    assert seen.replies[-1] is record and record.matchqty == 2
    response = client.order(new_order())
    assert response.issend and response.seq.startswith(second.seq_prefix.decode())
    seen.wait(lambda: len(seen.replies) == 3)
    assert seen.replies[-1] is client._replylogic._SeqData[response.seq]
    assert service.requests[-1].connection is second


def test_an_order_while_disconnected_is_refused_not_lost(trader, service):
    _, client, seen = trader()
    client._wirelink.reconnect_interval = 30
    service.refuse()
    service.latest.close()
    wait_until(lambda: not client._wirelink.connected)
    response = client.order(new_order(note="n"))
    assert (response.issend, response.errorcode, response.errormsg, response.note) == (
        False, "MSG014", "尚未連線", "n")


# ---- the working-order reload --------------------------------------------------------


def test_reload_at_start_then_change_of_a_reloaded_order(trader, service, history, api, workdir):
    working = service.add_foreign_order(ACTNO, symbol="NQ", orderqty=3, price="21730.5", strikeprice="")
    service.add_foreign_order("7654321")  # an account that may not order is not reloaded
    _, client, seen = trader()
    foreign = [q for q in history.history_queries if q[0] == "/FOrderReply"]
    (route, query, request), = foreign
    assert request.target.startswith(api.base + "/FOrderReply?")
    assert request.raw_query == (f"investorNo={ACTNO}&maxcount=0&networkid_st=&networkid_ed="
                                 "&begin_order_time=&end_order_time=&workingorder=Y")
    assert request.body == b'""'
    record = client._replylogic._ordernoData[working.orderno]
    assert client._replylogic._NetWorkidIndex[working.networkid] is record
    assert (record.price, record.stopprice, record.orderqty, record.nomatchqty, record.pricebase,
            record.rawstatus, record.strikeprice) == (21730.5, 0.0, 3, 3, 0, "2", "")
    assert "reload_working_orders -count 1" in log_lines(workdir, "ovdeal.txt")

    change = FReplaceObject("m", ACTNO, working.orderno, "R", "L", 21800.0, note="chg")
    assert client.replace_order(change).issend
    sent = service.wait_requests(1)[0]
    assert (sent.exectype, sent.orderno, sent.symbol, sent.price, sent.orderqty, sent.brokerid) == (
        "m", working.orderno, "NQ", "21800.0", "3", "F000000")
    seen.wait(lambda: seen.replies)
    assert seen.replies[0] is record and record.orderstatus == Ovrules.ORDEREDCHANGE


def test_reload_keeps_what_reports_did_while_it_ran(trader, service, history, web):
    working = service.add_foreign_order(ACTNO, orderqty=2)
    _, client, seen = trader()
    logic = client._replylogic
    reloaded = logic._ordernoData[working.orderno]
    del logic._NetWorkidIndex[working.networkid]  # known by its order number alone
    gate, asked = threading.Event(), threading.Event()
    original = history._foreign_order_replies

    def slow(request):
        asked.set()
        gate.wait(5)
        return original(request)
    web.route("POST", history.base + "/FOrderReply", slow)

    results = []
    reload = threading.Thread(target=lambda: results.append(client.reload_working_orders()))
    reload.start()
    assert asked.wait(5)
    # While the web service works: a new order is acknowledged and the
    # reloaded order gets a fill.
    client.order(new_order(qty=1))
    service.latest.push(service.ov_fill_frame(working, 1))
    seen.wait(lambda: len(seen.matches) == 1 and any(r.orderno and r is not reloaded for r in seen.replies))
    fresh = next(r for r in seen.replies if r is not reloaded)
    gate.set()
    reload.join(5)
    assert results == [2]
    assert logic._ordernoData[fresh.orderno] is fresh
    assert logic._ordernoData[working.orderno] is reloaded and reloaded.matchqty == 1
    assert logic._NetWorkidIndex[working.networkid] is reloaded


def test_reload_is_not_refused_by_the_order_limiter(trader, service, history):
    service.add_foreign_order(ACTNO)
    _, client, seen = trader(ovdeal_limit_counts=1)
    assert client.order(new_order()).issend
    assert client.order(new_order()).errorcode == "MSG012"
    seen.errors.clear()
    assert client.reload_working_orders() >= 1
    assert not any("超過每分鐘限制" in text for text in seen.errors)


def test_reload_failure_of_one_account_and_bad_values(trader, service, history, api, workdir):
    accounts = [dict(a, alloworder=True) for a in ACCOUNTS]
    _, client, seen = trader(accounts=accounts)
    first = service.add_foreign_order(ACTNO)
    service.add_foreign_order("7654321")
    switch = api.fail("/FOrderReply", status=500, body="down", times=1)
    assert client.reload_working_orders() == 1
    assert seen.errors == ["query_reply - down", "reload_working_orders - down"]
    switch.remove()
    # Records without an order number are skipped; a repeated one counts once.
    row = first.history_row()
    history.foreign_order_replies += [dict(row, orderno=None), dict(row, networkid="")]
    assert client.reload_working_orders() == 2
    history.foreign_order_replies.append(dict(row, orderqty=[1], orderno="Z1"))
    seen.errors.clear()
    assert client.reload_working_orders() == 0
    assert seen.errors and seen.errors[0].startswith("reload_working_orders - Exception ")
    assert log_lines(workdir, "ovdeal.txt")[-1].startswith("reload_working_orders -Exception ")


# ---- close ----------------------------------------------------------------------------


def test_close_keeps_the_settings_until_the_link_has_stopped(trader, service):
    facade, client, seen = trader()
    client.order(new_order())
    seen.wait(lambda: seen.replies)
    order = service.ov_orders[seen.replies[0].orderno]
    observed = []
    entered = threading.Event()

    def slow_reply(record):
        entered.set()
        wait_until(lambda: client._enabled is False)
        time.sleep(0.1)
        observed.append(client._usersettings is not None)

    client.on_reply = slow_reply
    service.latest.push(service.ov_fill_frame(order, 1))
    assert entered.wait(5)
    closer = threading.Thread(target=client.close)
    closer.start()
    closer.join(10)
    assert observed == [True]
    assert not any("Exception" in text for text in seen.errors)
    assert client._usersettings is None


# ---- history --------------------------------------------------------------------------


def test_history_queries(trader, service, history):
    service.fill = "full"
    _, client, seen = trader()
    client.order(new_order(qty=1))
    seen.wait(lambda: seen.matches)
    replies = client.query_reply(ACTNO, 10, "", "", "090000000", "133000000")
    assert (replies.ok, replies.error) == (True, "")
    assert [r.orderno for r in replies.data] == [seen.replies[0].orderno]
    # Values exactly as the web API sends them: no normalisation here.
    assert replies.data[0].price == "6000.2500000" and replies.data[0].aeflag is None
    assert replies.data[0].symbol == "ES" and replies.data[0].pricebase == "0"
    matches = client.query_match(ACTNO, 10, "", "", "", "")
    assert matches.ok and [(m.matchqty, m.symbol) for m in matches.data] == [("1", "ES")]
    route, query, request = history.history_queries[-1]
    assert route == "/FMatchReply" and request.raw_query == (
        f"investorNo={ACTNO}&maxcount=10&networkid_st=&networkid_ed=&beginMatchTime=&endMatchTime=")
    empty = client.query_match("7654321", 1, "", "", "", "")
    assert (empty.ok, empty.data) == (True, [])


def test_history_values_are_percent_encoded(trader, service, history):
    _, client, seen = trader()
    client._usersettings.accounts["12&x=1"] = client._usersettings.accounts[ACTNO]
    result = client.query_reply("12&x=1", 5, "a b", "é", "=", "#", "Y&k=v")
    assert result.ok
    _, query, request = history.history_queries[-1]
    assert query == {"investorNo": "12&x=1", "maxcount": "5", "networkid_st": "a b", "networkid_ed": "é",
                     "begin_order_time": "=", "end_order_time": "#", "workingorder": "Y&k=v"}
    assert "12%26x%3D1" in request.raw_query


def test_history_failures(trader, service, history, api):
    _, client, seen = trader()
    seen.errors.clear()
    bad = client.query_reply("0000000", 1, "", "", "", "")
    assert (bad.ok, bad.error, bad.data) == (False, "該帳號不允許操作!", None)
    api.fail("/FMatchReply", status=503, body="busy", times=1)
    failed = client.query_match(ACTNO, 1, "", "", "", "")
    assert (failed.ok, failed.error) == (False, "busy")
    api.answer("/FMatchReply", '[{"brokerid": "F"}]', times=1)
    broken = client.query_match(ACTNO, 1, "", "", "", "")
    assert broken.ok is False and isinstance(broken.error, KeyError) and broken.data is None
    assert seen.errors[:2] == ["query_reply - 該帳號不允許操作!", "query_match - Exception busy"]
    assert seen.errors[2].startswith("query_match - Exception ")
