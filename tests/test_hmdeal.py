"""Domestic order client against the simulated order service over loopback."""
import threading

import pytest

from hmdeal_env import *  # noqa: F401,F403
from hmdeal_env import ACCOUNTS, ACTNO, DReplaceObject, log_lines, new_order, wait_until

from velmora.trade.hmrules import Hmrules


def test_connect_confirm_subscribe_order_ack_report_fill(trader, service):
    service.fill = 1
    _, client, seen = trader()
    first = service.latest
    # One connecting frame carrying the user id, then one "SU1" per account,
    # numbered from the prefix of this connection's confirmation.
    subs = service.subscriptions
    assert [(s.company, s.actno) for s in subs] == [(a["company"], a["actno"]) for a in ACCOUNTS]
    prefix = first.seq_prefix.decode()
    assert [s.seq for s in subs] == [prefix + "0001", prefix + "0002"]

    response = client.order(new_order(qty=2, note="n1"))
    assert (response.issend, response.errorcode, response.errormsg, response.note) == (True, "", "", "n1")
    assert response.seq == prefix + "0003"
    request = service.wait_requests(1)[0]
    assert (request.seq, request.exectype, request.investoracno, request.productid) == (
        response.seq, "0", ACTNO, "TXFA5")
    assert request.signature == "unsigned"

    seen.wait(lambda: len(seen.matches) == 2)
    record = seen.replies[0]
    # on_reply sees the order logic's live record: acknowledgement, then fills.
    assert all(reply is record for reply in seen.replies)
    assert len(seen.replies) == 3
    assert record is client._replylogic._SeqData[response.seq]
    assert (record.orderstatus, record.statuscode, record.matchqty, record.nomatchqty) == (
        Hmrules.MATCHED, Hmrules.MATCHED_CODE, 2, 0)
    assert [m.matchqty for m in seen.matches] == [1, 1]
    assert record.orderno in client._replylogic._ordernoData
    assert seen.errors == []


def test_fill_before_acknowledgement_lands_on_the_booked_order(trader, service):
    service.fill, service.fill_first = "full", True
    _, client, seen = trader()
    response = client.order(new_order(qty=1))
    seen.wait(lambda: len(seen.replies) == 2)
    record = client._replylogic._SeqData[response.seq]
    assert all(reply is record for reply in seen.replies)
    assert (record.matchqty, record.statuscode) == (1, Hmrules.MATCHED_CODE)


def test_refusal_reaches_on_reply_with_the_request_record(trader, service):
    service.refusal = ("0000042", "價格超過漲跌停")
    _, client, seen = trader()
    response = client.order(new_order())
    assert response.issend
    seen.wait(lambda: seen.replies)
    record = seen.replies[0]
    assert record is client._replylogic._SeqData[response.seq]
    assert record.statuscode == "9999"
    assert record.orderstatus == "中台回覆錯誤:0000042 價格超過漲跌停"


@pytest.mark.parametrize("kind, qty, expect", [
    ("4", 0, dict(ordertype="L", price="22500.0", orderqty="2", status=Hmrules.ORDEREDCANCEL, delqty=2)),
    ("5", 1, dict(ordertype="L", price="22500.0", orderqty="1", status=Hmrules.ORDEREDDEL, delqty=1)),
    ("m", 5, dict(ordertype="M", price="22600.0", orderqty="2", status=Hmrules.ORDEREDCHANGE, delqty=0)),
])
def test_cancel_reduce_and_change(trader, service, kind, qty, expect):
    _, client, seen = trader()
    client.order(new_order(qty=2))
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    orderno = seen.replies[-1].orderno
    replace = DReplaceObject(replacetype=kind, orderno=orderno, orderqty=qty, actno=ACTNO, note="r",
                             ordertype="M", price=22600.0, ordercondition="R")
    response = client.replace_order(replace)
    assert response.issend, response
    sent = service.wait_requests(2)[1]
    assert (sent.exectype, sent.orderno, sent.ordertype, sent.price, sent.orderqty) == (
        kind, orderno, expect["ordertype"], expect["price"], expect["orderqty"])
    seen.wait(lambda: len(seen.replies) == 2)
    record = seen.replies[1]
    assert record is seen.replies[0]
    assert (record.orderstatus, record.delqty) == (expect["status"], expect["delqty"])


def test_replace_refusals(trader, service):
    _, client, seen = trader()
    client.order(new_order())
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    orderno = seen.replies[-1].orderno
    cases = [
        (DReplaceObject("4", "NOPE", 0, ACTNO, "x"), "MSG016", "委託單不存在"),
        (DReplaceObject("M", orderno, 0, ACTNO, "x"), "MSG016", "修改方式不正確"),
        (DReplaceObject("4", orderno, 0, "9999999", "x"), "MSG005", "該帳號不允許操作!"),
        (DReplaceObject("4", orderno, 0, "7654321", "x"), "MSG016", "不允許下單"),
    ]
    for request, code, text in cases:
        response = client.replace_order(request)
        assert (response.issend, response.errorcode, response.errormsg, response.note) == (False, code, text, "x")
    assert len(service.requests) == 1


def test_replace_changes_only_an_order_of_the_named_account(trader, service):
    # Both accounts may order; the order belongs to the first one.
    _, client, seen = trader(accounts=[dict(a, alloworder=True) for a in ACCOUNTS])
    client.order(new_order())
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    record = seen.replies[-1]
    response = client.replace_order(DReplaceObject("4", record.orderno, 0, "7654321", "x"))
    assert (response.issend, response.errorcode, response.errormsg) == (False, "MSG016", "委託單不存在")
    assert record.orderstatus == Hmrules.ORDERED
    assert len(service.requests) == 1


def test_order_guards(trader, service):
    _, client, seen = trader(hmdeal_limit_counts=3)
    assert client.order(new_order(actno="9999999", note="a")).errormsg == "該帳號不允許操作!"
    refused = client.order(new_order(actno="7654321", note="b"))
    assert (refused.errorcode, refused.errormsg, refused.note) == ("MSG016", "不允許下單", "b")
    assert client.order(new_order()).issend
    limited = client.order(new_order(note="c"))
    assert (limited.errorcode, limited.errormsg, limited.note) == ("MSG012", "超過每分鐘限制!", "")
    assert seen.errors == ["order - 該帳號不允許操作!", "order - 不允許下單", "order - 超過每分鐘限制!"]


def test_day_trade_flag(trader, service):
    _, client, _ = trader()
    client.order(new_order(hmdeal="Y", opencloseflag=""))
    client.order(new_order(hmdeal="y", opencloseflag="1"))
    sent = service.wait_requests(2)
    assert [r.opencloseflag for r in sent] == ["2", "1"]


def test_disabled_and_closed_client_refuses(trader, service):
    facade, client, seen = trader()
    facade.logout()
    response = client.order(new_order())
    assert (response.errorcode, response.errormsg) == ("MSG011", "不允許操作!")
    assert client.get_current_server() == (False, "不允許操作!")
    assert client._usersettings is None
    service.latest.wait_closed()


def test_dispatch_edges(trader, service):
    _, client, seen = trader()
    connection = service.latest
    stranger = service.add_order("0000001")  # an account the user does not hold
    mine = service.add_order(ACTNO, orderqty=1)
    connection.push(service.report_frame(stranger, "0", befsqty=0, leavesqty=2))
    connection.push(service.report_frame(mine, "0", befsqty=0, leavesqty=1))
    seen.wait(lambda: seen.replies)
    assert [r.orderno for r in seen.replies] == [mine.orderno]
    assert client._replylogic._ordernoData[stranger.orderno].investoracno == "0000001"
    fill = service.fill_frame(mine, 1, execid="E1")
    connection.push(fill, fill)  # the same fill twice: delivered once
    connection.push(service.refusal_frame("999", "0      ", "not a refusal"))
    connection.push(service.refusal_frame("NOSUCHSEQ", "0000012", "價格超出範圍"))
    seen.wait(lambda: len(seen.replies) == 3)
    assert len(seen.matches) == 1 and seen.replies[1] is seen.replies[0]
    assert seen.replies[2] is None  # a refusal of no request of this client
    connection.push(b"0" + b" " * 32 + b"1" + b" " * 14 + b"\x00\x02" + b"\xff\xfe\n")
    seen.wait(lambda: seen.errors)
    assert seen.errors[0].startswith("wirelink_on_message -Exception ")
    assert len(seen.replies) == 3


def test_servers(trader, service):
    _, client, seen = trader()
    table = client.get_server_list()
    assert table is client._usersettings.hmdeal_server_list
    assert client.get_current_server() == service.address
    assert client.set_sever_by_name("nowhere") is False
    assert seen.errors == ["不存在主機名稱"] and client.get_current_server() == service.address
    assert client.set_sever_by_name("main") is True
    service.wait_connection(2)
    service.wait_subscriptions(4)


def test_a_lost_link_is_reported_once_and_on_disonnected_each_time(trader, service):
    _, client, seen = trader()
    lost = []
    client.on_disonnected = lambda: lost.append(1)
    client._wirelink.reconnect_interval = 0.05
    service.kill()
    wait_until(lambda: len(lost) >= 3)
    failures = [t for t in seen.errors if t.startswith("_wirelink_on_error -Exception ")]
    assert len(failures) == 1  # the first failure in the client's life, at once
    assert "disconnected" not in seen.errors  # within intervalSeconds of it


def test_disabled_client_and_missing_server(trader, service):
    facade, client, seen = trader(wait=False, auth_hmdeal=False)
    assert client._enabled is False and client._wirelink is not None
    assert client.reload_working_orders() == 0
    assert client.order(new_order()).errorcode == "MSG011"
    assert service.connections == []
    facade.logout()
    facade2, client2, seen2 = trader(wait=False, hmdeal_default_serverip=None)
    assert client2.get_current_server()[0] is None
    assert client2.order(new_order()).errormsg == "尚未連線"
