"""Foreign order client against the simulated order service over loopback:
the life of an order, its changes, refusals and the guards of order entry."""
import pytest

from ovdeal_env import *  # noqa: F401,F403
from ovdeal_env import ACCOUNTS, ACTNO, FReplaceObject, log_lines, new_order

from velmora.trade.ovdeal import Ovdeal
from velmora.trade.ovrules import Ovrules


def test_connect_confirm_subscribe_order_ack_partial_and_full_fill(trader, service, workdir):
    service.fill = 1
    _, client, seen = trader()
    first = service.latest
    assert first.frames[0][:1] == b"\x01"
    subs = service.subscriptions
    assert [(s.company, s.actno) for s in subs] == [(a["company"], a["actno"]) for a in ACCOUNTS]
    prefix = first.seq_prefix.decode()
    assert [s.seq for s in subs] == [prefix + "0001", prefix + "0002"]

    response = client.order(new_order(qty=2, note="n1"))
    assert (response.issend, response.errorcode, response.errormsg, response.note) == (True, "", "", "n1")
    assert response.seq == prefix + "0003"
    request = service.wait_requests(1)[0]
    assert (request.seq, request.exectype, request.investoracno, request.exchange, request.symbol) == (
        response.seq, "0", ACTNO, "CME", "ES")
    assert (request.productkind, request.pricebase, request.id, request.signature) == ("1", "0", "N", "unsigned")

    seen.wait(lambda: len(seen.matches) == 2)
    record = seen.replies[0]
    # on_reply sees the order logic's live record: acknowledgement, then fills.
    assert all(reply is record for reply in seen.replies) and len(seen.replies) == 3
    assert record is client._replylogic._SeqData[response.seq]
    assert (record.orderstatus, record.statuscode, record.matchqty, record.nomatchqty) == (
        Ovrules.MATCHED, Ovrules.MATCHED_CODE, 2, 0)
    assert [(m.matchqty, m.matchprice, m.symbol) for m in seen.matches] == [(1, 6000.25, "ES")] * 2
    assert record.orderno in client._replylogic._ordernoData
    assert seen.errors == []
    lines = log_lines(workdir, "ovdeal.txt")
    assert any(line.startswith("order FOrderObject(") and line.endswith(" begin") for line in lines)
    assert any(line.startswith(f"order -seq {response.seq} data b'0") for line in lines)
    assert any(line.startswith("wirelink_on_message -function b'311' reply [") for line in lines)


def test_fill_before_acknowledgement_lands_on_the_booked_order(trader, service):
    service.fill, service.fill_first = "full", True
    _, client, seen = trader()
    response = client.order(new_order(qty=1))
    seen.wait(lambda: len(seen.replies) == 2)
    record = client._replylogic._SeqData[response.seq]
    assert all(reply is record for reply in seen.replies)
    assert record.matchqty == 1


def test_refusal_reaches_on_reply_with_the_request_record(trader, service):
    service.refusal = ("0000042", "價格超過漲跌停")
    _, client, seen = trader()
    response = client.order(new_order())
    assert response.issend
    seen.wait(lambda: seen.replies)
    record = seen.replies[0]
    assert record is client._replylogic._SeqData[response.seq]
    assert record.orderstatus == "中台回覆錯誤:0000042 價格超過漲跌停"


@pytest.mark.parametrize("kind, qty, expect", [
    ("4", 0, dict(ordertype="L", price="6000.25", orderqty="2", status=Ovrules.ORDEREDCANCEL, delqty=2)),
    ("5", 1, dict(ordertype="L", price="6000.25", orderqty="1", status=Ovrules.ORDEREDDEL, delqty=1)),
    ("m", 5, dict(ordertype="M", price="6010.5", orderqty="2", status=Ovrules.ORDEREDCHANGE, delqty=0)),
])
def test_cancel_reduce_and_change(trader, service, kind, qty, expect):
    _, client, seen = trader()
    client.order(new_order(qty=2, symbol="NQ"))
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    orderno = seen.replies[-1].orderno
    replace = FReplaceObject(replacetype=kind, actno=ACTNO, orderno=orderno, ordercondition="R",
                             ordertype="M", price=6010.5, stopprice=1.5, orderqty=qty, note="r")
    response = client.replace_order(replace)
    assert response.issend, response
    sent = service.wait_requests(2)[1]
    assert (sent.exectype, sent.orderno, sent.ordertype, sent.price, sent.orderqty) == (
        kind, orderno, expect["ordertype"], expect["price"], expect["orderqty"])
    # The contract comes from the stored order, the stop price from the change.
    assert (sent.symbol, sent.exchange, sent.productkind, sent.stopprice, sent.opencloseflag) == (
        "NQ", "CME", "1", "1.5", "")
    seen.wait(lambda: len(seen.replies) == 2)
    record = seen.replies[1]
    assert record is seen.replies[0]
    assert (record.orderstatus, record.delqty) == (expect["status"], expect["delqty"])


def test_replace_refusals(trader, service, workdir):
    _, client, seen = trader()
    client.order(new_order())
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    orderno = seen.replies[-1].orderno
    cases = [
        (FReplaceObject("4", ACTNO, "NOPE", note="x"), "MSG016", "委託單不存在"),
        (FReplaceObject("M", ACTNO, orderno, note="x"), "MSG016", "修改方式不正確"),
        (FReplaceObject("", ACTNO, orderno, note="x"), "MSG016", "修改方式不正確"),
        (FReplaceObject("4", "9999999", orderno, note="x"), "MSG005", "該帳號不允許操作!"),
        (FReplaceObject("4", "7654321", orderno, note="x"), "MSG016", "不允許下單"),
    ]
    for request, code, text in cases:
        response = client.replace_order(request)
        assert (response.issend, response.errorcode, response.errormsg, response.note) == (False, code, text, "x")
    assert seen.errors == ["replace_order - " + text for _, _, text in cases]
    assert len(service.requests) == 1


def test_replace_changes_only_an_order_of_the_named_account(trader, service):
    _, client, seen = trader(accounts=[dict(a, alloworder=True) for a in ACCOUNTS])
    client.order(new_order())
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    record = seen.replies[-1]
    response = client.replace_order(FReplaceObject("4", "7654321", record.orderno, note="x"))
    assert (response.issend, response.errorcode, response.errormsg) == (False, "MSG016", "委託單不存在")
    assert record.orderstatus == Ovrules.ORDERED
    assert len(service.requests) == 1


def test_order_guards(trader, service):
    _, client, seen = trader(ovdeal_limit_counts=3)
    symbol = client.order(new_order(symbol="", note="s"))
    assert (symbol.errorcode, symbol.errormsg, symbol.note) == ("MSG012", "無此商品權限", "")
    assert client.order(new_order(actno="9999999", note="a")).errormsg == "該帳號不允許操作!"
    refused = client.order(new_order(actno="7654321", note="b"))
    assert (refused.errorcode, refused.errormsg, refused.note) == ("MSG016", "不允許下單", "b")
    assert client.order(new_order()).issend
    limited = client.order(new_order(note="c"))
    assert (limited.errorcode, limited.errormsg, limited.note) == ("MSG012", "超過每分鐘限制!", "")
    assert seen.errors == ["order 無此商品權限", "order 該帳號不允許操作!", "order 不允許下單",
                           "order 超過每分鐘限制!"]


@pytest.mark.parametrize("legs, kind", [
    (dict(putorcall="F"), "1"),
    (dict(putorcall="C", strikeprice="6000"), "2"),
    (dict(putorcall="", symbol2="ES", maturitymonthyear2="202603", putorcall2="F"), "3"),
    (dict(putorcall="F", symbol2="ES", maturitymonthyear2="202603", putorcall2="P"), "4"),
])
def test_product_kind_of_the_request(trader, service, legs, kind):
    _, client, _ = trader()
    assert client.order(new_order(**legs)).issend
    assert service.wait_requests(1)[0].productkind == kind


def test_day_trade_flag(trader, service):
    _, client, _ = trader()
    client.order(new_order(hmdeal="Y", opencloseflag=""))
    client.order(new_order(hmdeal="y", opencloseflag="1"))
    sent = service.wait_requests(2)
    assert [r.opencloseflag for r in sent] == ["2", "1"]


def test_an_unknown_function_or_a_foreign_account_raises_no_callback(trader, service):
    _, client, seen = trader()
    stranger = service.add_foreign_order("5555555")
    service.latest.push(service.ov_report_frame(stranger, "0", befsqty=0))
    service.latest.push(service.ov_fill_frame(stranger, 1))
    from broker.order import message_frame
    service.latest.push(message_frame(b"210", b"x\x01"))
    client.order(new_order())
    seen.wait(lambda: seen.replies)
    # The stranger's order changed the order logic, and raised nothing.
    assert stranger.orderno in client._replylogic._ordernoData
    assert [r.investoracno for r in seen.replies] == [ACTNO] and seen.matches == [] and seen.errors == []


def test_new_client_state_and_disabled_refusals(workdir):
    client = Ovdeal()
    assert (client.on_error, client.on_reply, client._enabled, client.last_disconnect_seconds,
            client.last_disconnect_status) == (None, None, False, 0, False)
    assert client._replylogic is not Ovdeal()._replylogic
    assert Ovdeal.MATCHED == Ovrules.MATCHED and Ovdeal.INFOR_SRC == Ovrules.INFOR_SRC
    errors = []
    client.on_error = errors.append
    response = client.order(new_order())
    assert (response.errorcode, response.errormsg, response.note) == ("MSG011", "不允許操作!", "")
    replaced = client.replace_order(FReplaceObject("4", ACTNO, "A1"))
    assert replaced.errorcode == "MSG011"
    assert client.query_reply(ACTNO, 1, "", "", "", "").error == "不允許操作!"
    assert client.query_match(ACTNO, 1, "", "", "", "").error == "不允許操作!"
    assert client.reload_working_orders() == 0
    assert client.set_sever_by_name("main") is None
    assert errors == ["order 不允許操作!", "replace_order - 不允許操作!", "query_reply - 不允許操作!",
                      "query_match - Exception 不允許操作!", "不允許連線"]
    client.close()
    client.close()


def test_disabled_and_closed_client_refuses(trader, service):
    facade, client, seen = trader()
    facade.logout()
    response = client.order(new_order())
    assert (response.errorcode, response.errormsg) == ("MSG011", "不允許操作!")
    assert client.get_current_server() == (False, "不允許操作!")
    assert client._usersettings is None
    service.latest.wait_closed()


def test_servers(trader, service):
    _, client, seen = trader()
    assert client.get_current_server() == service.address
    servers = client.get_server_list()
    assert servers is client._usersettings.ovdeal_server_list
    assert client.set_sever_by_name("nowhere") is False
    assert seen.errors == ["不存在主機名稱"]
    assert client.set_sever_by_name("main") is True
    service.wait_connection(2)
    wait_until(lambda: client._wirelink.connected)


def test_dispatch_edges(trader, service, workdir):
    _, client, seen = trader()
    client.order(new_order(qty=3))
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    order = service.ov_orders[seen.replies[-1].orderno]
    connection = service.latest
    from broker.order import message_frame
    fill = service.ov_fill_frame(order, 1, execid="E1")
    connection.push(fill, fill)                            # the same exec id twice: one fill
    connection.push(message_frame(b"200", "ok\x01".encode(), return_code=b"  0    "))  # accepted: nothing
    seen.wait(lambda: seen.matches)

    def broken(record):
        raise ValueError("script bug")
    client.on_reply = broken
    # An unencoded report is read as it is; a raising on_reply is reported
    # and the next frame is handled.
    connection.push(service.ov_report_frame(order, "0", befsqty=0))
    seen.wait(lambda: seen.errors)
    assert seen.errors == ["wirelink_on_message -Exception script bug"]
    client.on_reply = seen.replies.append
    connection.push(service.ov_fill_frame(order, 1, execid="E2"))
    seen.wait(lambda: len(seen.matches) == 2)
    assert [m.matchseq for m in seen.matches] == ["E1", "E2"]
    assert "wirelink_on_message -Exception script bug" in log_lines(workdir, "ovdeal.txt")
    order.orderqty = 2                                     # the service reduced it by one
    connection.push(service.ov_report_frame(order, "5", befsqty=1, transform=False))
    seen.wait(lambda: seen.replies[-1].orderstatus == Ovrules.ORDEREDDEL)
    assert len(seen.errors) == 1


def test_connection_events_and_callback_guard(trader, service):
    _, client, seen = trader(api_intervalseconds=0)
    calls = []
    client.on_disonnected = lambda: calls.append("down")
    client._wirelink.reconnect_interval = 30
    service.refuse()
    service.latest.close()
    wait_until(lambda: calls)
    assert seen.errors.count("disconnected") == 1 and client.last_disconnect_status is True
    client._wirelink_on_error(OSError("boom"))             # latch closed: logged only
    assert not any("boom" in text for text in seen.errors)
    client.last_disconnect_status = False
    client._wirelink_on_error(OSError("boom"))
    assert seen.errors[-1] == "_wirelink_on_error -Exception boom"

    def raises(*args):
        raise RuntimeError("callback " + str(len(args)))
    assert client._callback(raises, 1, 2) is None and seen.errors[-1] == "callback 2"
    assert client._callback(None) is None


def test_the_facade_starts_and_stops_the_client(workdir, api, order_service, facade, errors):
    from facade_env import login
    assert login(facade, api).ok
    client = facade.ovdeal
    wait_until(lambda: client._wirelink.connected)
    assert client._enabled is True and client.on_error is not None
    connection = order_service.latest
    facade.logout()
    assert client._usersettings is None and client._enabled is False
    for each in order_service.connections:
        each.wait_closed()
    assert connection.closed.is_set()
