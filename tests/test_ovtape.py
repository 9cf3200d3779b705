"""Ovtape, the foreign futures market-data client, against the simulated
futures service over real sockets."""
import queue
import threading
import time

import pytest

from broker.futures import (FHEAD_QUERY, FREG_ITEM, FUNREG_ITEM, HEAD_CONNECTING, bid_part, contract_part,
                            foreign_content, high_low_part, implied_part, offer_part, open_close_part,
                            settle_part, trade_part)
from broker.tcp import quote_frame
from ovtape_env import (NQ, USERID, closes_clients, events, expected_frame, frame_parts, futures, log_lines,  # noqa: F401
                        make_client, request_body, started, wait_until)
from velmora.quote import ovrecs
from velmora.quote.ovtape import Format, Ovtape

NOT_ALLOWED = "不允許操作!"
GC = ("CMX", "GC", "202512", "C", "3400")
ES = ("CME", "ES", "202509", "F", "")

KINDS = [  # callback, record class, part maker, queue, query method
    ("on_tick_data_trade", ovrecs.FTickDataTrade, trade_part, "tickdatatrade", "query_tick_data_trade"),
    ("on_tick_data_bid", ovrecs.FTickDataBid, bid_part, "tickdatabid", "query_tick_data_bid"),
    ("on_tick_data_offer", ovrecs.FTickDataOffer, offer_part, "tickdataoffer", "query_tick_data_offer"),
    ("on_tick_data_implied", ovrecs.FTickDataImplied, implied_part, "tickdataimplied",
     "query_tick_data_implied"),
    ("on_tick_data_high_low", ovrecs.FTickDataHighLow, high_low_part, "tickdatahighlow",
     "query_tick_data_high_low"),
    ("on_tick_data_open_close", ovrecs.FTickDataOpenclose, open_close_part, "tickdataopenclose",
     "query_tick_data_open_close"),
    ("on_tick_data_settle", ovrecs.FTickDataSettle, settle_part, "tickdatasettle", "query_tick_data_settle"),
]
QUERY_LABELS = {"query_tick_data_trade": "query_tickdatatrade", "query_tick_data_bid": "query_tickdatabid",
                "query_tick_data_offer": "query_tickdataoffer", "query_tick_data_implied": "query_tickdataimplied",
                "query_tick_data_high_low": "query_tickdatahighlow",
                "query_tick_data_open_close": "query_tickdataopenclose",
                "query_tick_data_settle": "query_tickdatasettle"}


def expected_record(record_class, contract, part):
    """The record that the Python constructors build from the same texts."""
    fields = contract_part(contract).split("\x01")
    return record_class(ovrecs.FContract(*fields), part.split("\x01"))


def query(client, method, contract):
    exchange, symbol, ym, cp, strike = contract
    return getattr(client, method)(exchange, symbol, ym, strike, cp)


def foreign_frames(futures, heads=(FREG_ITEM, FUNREG_ITEM, FHEAD_QUERY), connection=None):
    return [(r.head, r.contract) for r in futures.foreign_requests_of(connection) if r.head in heads]


# ---- before start, and the declaration -------------------------------------------------


def test_module_and_class_declaration():
    assert (Format.TICKDATATRADE, Format.TICKDATAHIGHLOW, Format.TICKDATAOPENCLOSE, Format.TICKDATASETTLE) == \
        ("P1", "P5", "P6", "P7")
    assert Format.I020_HEAD == {"21", "51"} and Format.I060_HEAD == {"15"}
    assert "on_tick_data_settle" in Ovtape.__annotations__
    client = Ovtape()
    assert client.subscribes == [] and client.timeoutinterval == 30 and client.tickdatasettle_temp is None
    assert all(getattr(client, k[0]) is None for k in KINDS) and client.on_disonnected is None
    assert all(isinstance(getattr(client, k[3] + "_queue"), queue.Queue) for k in KINDS)
    assert client.last_disconnect_seconds == 0 and client.last_disconnect_status is False
    assert not hasattr(client, "technicalanalysisclient")


@pytest.mark.parametrize("name, args", [("subscribe", NQ), ("unsubscribe", NQ)]
                         + [(k[4], NQ) for k in KINDS] + [("get_current_server", ()), ("get_server_list", ())])
def test_a_client_never_started_refuses_everything(workdir, events, name, args):
    client = make_client(events)
    result = getattr(client, name)(*args)
    if name.startswith("query"):
        assert (result.ok, result.error, result.data) == (False, NOT_ALLOWED, None)
    else:
        assert result == (False, NOT_ALLOWED)
    assert events.of("error") == [NOT_ALLOWED]
    assert client.get_subscribe() is None
    assert log_lines(workdir) == []


def test_start_without_permission_or_server(workdir, futures, events):
    client = make_client(events, futures, auth_ovtape=False)
    client.start()
    assert client._wirelink is not None and not hasattr(client, "technicalanalysisclient")
    assert client.set_sever_by_name("main") is None and events.of("error") == [NOT_ALLOWED]
    client.on_error = None
    assert client.get_current_server() == (False, NOT_ALLOWED)  # refused also without on_error
    client.close()
    assert futures.connections == []

    client = make_client(events, None)
    client.start()
    assert events.of("error")[-1] == "不允許連線"
    assert "不允許連線" in log_lines(workdir)
    assert not hasattr(client, "technicalanalysisclient") and not client._wirelink.connected
    client.close()


@pytest.mark.parametrize("position, name", enumerate(["exchange", "symbol", "ym", "cp", "strike"]))
def test_subscription_texts_must_be_str(workdir, events, position, name):
    client = make_client(events)
    for bad in (None, 5):
        args = list(NQ)
        args[position] = bad
        for method in (client.subscribe, client.unsubscribe):
            with pytest.raises(TypeError, match=name):
                method(*args)
    assert events.of("error") == []


# ---- connection and subscriptions ------------------------------------------------------------


def test_connect_sends_the_connecting_frame(started, futures, events):
    assert frame_parts(futures.latest.frames[0]) == expected_frame(HEAD_CONNECTING, "")
    assert started.get_current_server() == futures.address
    assert started.last_disconnect_status is False and len(events.of("connected")) == 1


def test_subscribe_and_unsubscribe_by_contract(started, futures, workdir):
    for _ in range(2):  # a second subscription sends again and keeps one entry
        assert started.subscribe(*NQ) == (True, "")
    assert started.subscribes == [ovrecs.FContract("CME", "NQ", "202509", "", "F", 0, 0)]
    assert started.get_subscribe() is started.subscribes
    assert started.unsubscribe(*GC) == (True, "")  # not registered: sent, nothing changes
    assert started.unsubscribe(*NQ) == (True, "")
    assert started.subscribes == []
    frames = futures.latest.wait_frames(5)[1:]
    assert [frame_parts(f) for f in frames] == [
        expected_frame(FREG_ITEM, request_body(NQ)), expected_frame(FREG_ITEM, request_body(NQ)),
        expected_frame(FUNREG_ITEM, request_body(GC)), expected_frame(FUNREG_ITEM, request_body(NQ))]
    # A future's body ends with the separator that follows cp.
    assert frames[0].endswith(b"F\x01\n")
    lines = log_lines(workdir)
    assert "subscribe exchangeCME symbolNQ ym202509 cpF strikebegin" in lines
    assert "subscribe exchangeCME symbolNQ ym202509 cpF strike finished" in lines
    assert "unsubscribe_ exchangeCMX symbolGC ym202512 cpC strike3400begin" in lines
    assert lines[-2:] == ["get_subscribe begin", "get_subscribe 1"] or "get_subscribe 1" in lines


def test_limit_and_permission_refusals(started, futures, events):
    started._usersettings.ovtpae_max_reg_counts = 1
    assert started.subscribe(*NQ) == (True, "")
    assert started.subscribe(*NQ) == (False, "超過商品數限制!")  # full also for a registered one
    assert started.subscribe("CME", "", "202509", "F", "") == (False, "超過商品數限制!")
    assert events.of("error") == ["超過商品數限制!"] * 2
    assert started.unsubscribe(*NQ) == (True, "")
    assert started.subscribe("CME", "", "202509", "F", "") == (False, "商品不存在")
    assert events.of("error") == ["超過商品數限制!"] * 2
    started._usersettings.ovtpae_max_reg_counts = 0
    assert started.subscribe(*ES) == (False, "超過商品數限制!")
    wait_until(lambda: len(foreign_frames(futures)) == 2)
    time.sleep(0.05)
    assert foreign_frames(futures) == [(FREG_ITEM, NQ), (FUNREG_ITEM, NQ)]


@pytest.mark.parametrize("position, name", enumerate(["exchange", "symbol", "ym", "cp", "strike"]))
def test_control_characters_are_refused_before_anything_is_sent(started, futures, events, workdir, position,
                                                                 name):
    bad = list(NQ)
    bad[position] = bad[position] + "\x01PT\x01X"
    text = name + " holds a control character"
    assert started.subscribe(*bad) == (False, "註冊商品發生失敗 " + text)
    assert started.unsubscribe(*bad) == (False, "反註冊發生失敗 " + text)
    result = query(started, "query_tick_data_trade", bad)
    assert (result.ok, str(result.error), result.data) == (False, text, None)
    assert isinstance(result.error, ValueError)
    assert events.of("error") == ["subscribe_tradebidoffer -Exception " + text,
                                  "unsubscribe_tradebidoffer -Exception " + text,
                                  "query_tickdatatrade -Exception " + text]
    assert started.subscribes == [] and foreign_frames(futures) == []
    assert all("\x01" not in line for line in log_lines(workdir))


def test_a_send_that_fails_leaves_the_registry(workdir, futures, events):
    client = make_client(events, futures)
    client.start()
    client._wirelink.close()  # no socket to write to
    ok, text = client.subscribe(*NQ)
    assert not ok and text.startswith("註冊商品發生失敗 ")
    assert events.of("error")[-1].startswith("subscribe_tradebidoffer -Exception ")
    assert client.subscribes == []
    client.close()


def test_reregistration_after_a_dropped_connection(started, futures, events):
    for contract in (NQ, GC, ES):
        assert started.subscribe(*contract) == (True, "")
    first = futures.wait_connection()
    first.wait_frames(4)
    first.close()
    second = futures.wait_connection(2)
    frames = second.wait_frames(4)
    assert [frame_parts(f) for f in frames[:4]] == [expected_frame(HEAD_CONNECTING, "")] + [
        expected_frame(FREG_ITEM, request_body(c)) for c in (NQ, GC, ES)]
    events.wait("connected", 2)
    assert events.of("disconnected") == [None]
    # Pushes reach the script again on the new connection.
    got = []
    started.on_tick_data_trade = got.append
    wait_until(lambda: futures.foreign_registered(second) == {NQ, GC, ES})
    assert futures.push_foreign(GC, trade_part(price=7.5)) == 1
    wait_until(lambda: got)
    assert got[0].lastprice == 7.5 and (got[0].symbol, got[0].strike, got[0].cp) == ("GC", "3400", "C")


def test_connection_reports_are_throttled(workdir, futures, events):
    client = make_client(events, futures, intervalSeconds=-1)
    client.start()
    client._wirelink.reconnect_interval = 0.1
    events.wait("connected")
    futures.wait_connection().close()
    events.wait("disconnected")
    errors = events.wait("error", 2)
    assert errors[0].startswith("wirelink_on_message -Exception ") and errors[1] == "disconnected"
    assert client.last_disconnect_status is True
    events.wait("connected", 2)
    assert client.last_disconnect_status is False
    client.close()


def test_close_waits_for_the_link_before_dropping_the_settings(workdir, futures, events):
    """A link thread still inside a handler finishes with the settings in place."""
    client = make_client(events, futures)
    client.start()
    client._wirelink.reconnect_interval = 0.1
    events.wait("connected")
    inside = threading.Event()

    def slow_on_error(text):
        inside.set()
        time.sleep(0.3)
        events.recorder("error")(text)

    client.on_error = slow_on_error
    futures.wait_connection().close()
    assert inside.wait(5)
    client.subscribes.append(ovrecs.FContract(*contract_part(NQ).split("\x01")))
    old_list = client.subscribes
    client.close()
    # The disconnect handler ran whole after the error report: on_disonnected came.
    assert events.of("disconnected") == [None]
    assert client._usersettings is None and client.subscribes == [] and len(old_list) == 1
    assert not client._wirelink.thread.is_alive() and not client._wirelink.receive_thread.is_alive()


def test_set_sever_by_name(started, futures, events, workdir):
    from broker.futures import FuturesService
    with FuturesService() as other:
        host, port = other.address
        server = type("Server", (), {"name": "b", "ip": host, "port": port})()
        started._usersettings.ovtape_server_list = {"b": server}
        assert started.set_sever_by_name("nowhere") is False
        assert events.of("error") == ["查無主機"]
        assert started.get_current_server() == futures.address
        assert started.set_sever_by_name("b") is True
        other.wait_connection().wait_frames(1)
        futures.latest.wait_closed()
        assert started.get_current_server() == (host, port)
        assert started.get_server_list() is started._usersettings.ovtape_server_list
        lines = log_lines(workdir)
        assert "set_severbyname nowhere begin" in lines
        at = lines.index("set_severbyname b begin")
        assert lines[at + 1] == "connecting to server %s %d" % (host, port)
        assert "set_severbyname OK" in lines[at + 2:]  # the link's own lines may come between
        started.close()


def test_callbacks_that_raise_go_to_on_error(started, futures, events):
    def boom():
        raise RuntimeError("boom")

    started.on_connected = boom
    futures.wait_connection().close()
    assert events.wait("error", 2)[-1] == "boom"
    started._callback(None)
    started._callback(events.recorder("direct"), 1, 2)
    assert events.of("direct") == [1]


# ---- pushes ---------------------------------------------------------------------------------


def test_pushes_of_every_kind_reach_their_callbacks(started, futures, events):
    got = {}
    for callback, *_ in KINDS:
        got[callback] = []
        setattr(started, callback, got[callback].append)
    assert started.subscribe(*GC) == (True, "")
    wait_until(lambda: GC in futures.foreign_registered())
    parts = [k[2]() for k in KINDS]
    assert futures.push_foreign(GC, *parts) == 1
    wait_until(lambda: got["on_tick_data_trade"] and got["on_tick_data_settle"])
    for (callback, record_class, make_part, *_), part in zip(KINDS, parts):
        assert got[callback] == [expected_record(record_class, GC, part)]
    settle = got["on_tick_data_settle"][0]
    assert (settle.exchage, settle.cp, settle.strike, settle.display_denominator) == ("CMX", "C", "3400", 100.0)
    # The frame's end byte is not part of the last field.
    futures.push_foreign(GC, trade_part(time="093001123"))
    wait_until(lambda: len(got["on_tick_data_trade"]) == 2)
    assert got["on_tick_data_trade"][1].time == "093001123"
    assert events.of("error") == []


def test_push_items_parts_and_failures(started, futures, events):
    trades, bids = [], []
    started.on_tick_data_trade = trades.append
    content = foreign_content(NQ, trade_part(price=1.0))
    short_bid = "P2\x011"  # too short, but nobody listens to bids: nothing built, nothing reported
    body = ("lead|PT" + content + "@" + short_bid          # one item, two parts
            + "||XX" + foreign_content(NQ, trade_part(price=9.0))  # empty item; not a PT item
            + "|PT" + "CME\x01NQ\x01202509\x01\x01F\x01100"         # six contract fields
            + "|PT" + foreign_content(NQ, trade_part(price=2.0)) + "|PT")
    futures.push_foreign_raw(body.encode())
    wait_until(lambda: len(trades) == 2)
    assert [t.lastprice for t in trades] == [1.0, 2.0]
    assert events.wait("error") == ["wirelink_on_message -Exception list index out of range"]

    # A callback that raises is reported; the other parts and items still arrive.
    started.on_tick_data_bid = bids.append

    def raising(record):
        trades.append(record)
        raise ValueError("script fault " + str(record.lastprice))

    started.on_tick_data_trade = raising
    body = ("0|PT" + foreign_content(NQ, trade_part(price=3.0), bid_part(5.0))
            + "|PT" + foreign_content(NQ, trade_part(price=4.0)))
    futures.push_foreign_raw(body.encode())
    wait_until(lambda: len(trades) == 4)
    assert [b.BidDOM1Price for b in bids] == [5.0]
    assert events.wait("error", 3)[1:] == ["wirelink_on_message -Exception script fault 3.0",
                                           "wirelink_on_message -Exception script fault 4.0"]
    futures.push_foreign_raw(b"no items at all")
    futures.push_foreign_raw(b"0|PT")
    started.on_tick_data_trade = trades.append
    futures.push_foreign_raw(("0|PT" + foreign_content(NQ, trade_part(price=5.0))).encode())
    wait_until(lambda: len(trades) == 5)
    assert len(events.of("error")) == 3


# ---- queries --------------------------------------------------------------------------------


@pytest.mark.parametrize("callback, record_class, make_part, stem, method", KINDS)
def test_each_query_returns_its_record(started, futures, workdir, callback, record_class, make_part, stem,
                                       method):
    parts = [k[2]() for k in KINDS]
    futures.set_foreign_quote(GC, *parts)
    result = query(started, method, GC)
    assert (result.ok, result.error) == (True, "")
    assert result.data == expected_record(record_class, GC, make_part())
    assert type(result).__name__ == record_class.__name__ + "Response"
    request = futures.foreign_requests_of()[-1]
    assert (request.head, request.function, request.contract) == (FHEAD_QUERY, "PT", GC)
    label = QUERY_LABELS[method]
    line = label + " exchangeCMX symbolGC ym202512 cpC strike3400"
    lines = log_lines(workdir)
    assert line + "begin" in lines
    assert line + " response" + repr(result.data) in lines


def test_query_failures(started, futures, events, workdir):
    started.timeoutinterval = 0.2
    futures.silent = True
    result = query(started, "query_tick_data_settle", NQ)
    assert (result.ok, result.error, result.data) == (False, "timeout", None)
    assert events.of("error") == ["query_tickdatasettle -timeout"]
    assert log_lines(workdir)[-1] == "query_tickdatasettle -timeout"
    result = query(started, "query_tick_data_trade", ("CME", "", "202509", "F", ""))
    assert (result.ok, result.error) == (False, "無此商品權限")
    futures.silent = False
    futures.set_foreign_quote(NQ, trade_part())  # an answer without a bid part
    assert query(started, "query_tick_data_bid", NQ).error == "timeout"
    started._wirelink.close()
    started._wirelink.connected = False
    result = query(started, "query_tick_data_bid", NQ)
    assert (result.ok, result.error) == (False, "尚未連線")
    assert events.of("error")[-1] == "尚未連線"
    assert log_lines(workdir)[-1] == "query_tickdatabid exchangeCME symbolNQ ym202509 cpF strikebegin"


def test_a_query_never_takes_another_requests_answer(started, futures):
    # An answer about another contract comes first: it is dropped.
    futures.foreign = True
    futures.set_foreign_quote(NQ, trade_part(price=11.0), bid_part(11.0))
    result = query(started, "query_tick_data_trade", NQ)
    assert result.ok and (result.data.symbol, result.data.lastprice) == ("NQ", 11.0)
    futures.foreign = False
    # The bid part that answer carried waits in its queue; a bid query asks
    # afresh and takes its own answer, not the waiting one.
    assert started.tickdatabid_queue.qsize() == 2  # both answers carried one
    futures.set_foreign_quote(NQ, trade_part(), bid_part(12.0))
    assert query(started, "query_tick_data_bid", NQ).data.BidDOM1Price == 12.0
    # A late answer of a query that gave up never answers the next one.
    started.timeoutinterval = 0.2
    futures.delay = 0.5
    assert query(started, "query_tick_data_trade", NQ).error == "timeout"
    wait_until(lambda: started.tickdatatrade_queue.qsize() == 1)
    futures.delay = 0
    started.timeoutinterval = 2
    futures.set_foreign_quote(NQ, trade_part(price=13.0))
    assert query(started, "query_tick_data_trade", NQ).data.lastprice == 13.0


def test_replies_spread_over_frames(started, futures, events):
    connection = futures.latest
    one = foreign_content(NQ, trade_part(price=1.0))
    two = foreign_content(NQ, trade_part(price=2.0), settle_part(3.0, 4.0))
    connection.send_raw(quote_frame(FHEAD_QUERY, ("0|PT" + one + "|PT" + two).encode()))
    wait_until(lambda: started.tickdatasettle_temp is not None)
    assert started.tickdatatrade_queue.empty() and started.tickdatatrade_temp.lastprice == 2.0
    # Any kind of two characters ends a reply (not two bytes); an empty item is skipped.
    connection.send_raw(quote_frame(FHEAD_QUERY, "0|中Z0|PT".encode()))
    wait_until(lambda: started.tickdatasettle_queue.qsize() == 1)
    assert started.tickdatatrade_queue.get_nowait().lastprice == 2.0
    assert started.tickdatatrade_temp is None and started.tickdatasettle_temp is None
    assert started.tickdatabid_queue.empty() and events.of("error") == []


def test_close_empties_what_the_client_holds(started, futures):
    started.subscribe(*NQ)
    connection = futures.latest
    connection.send_raw(quote_frame(FHEAD_QUERY, ("0|PT" + foreign_content(NQ, trade_part()) + "|PT0|PT"
                                                  + foreign_content(NQ, bid_part())).encode()))
    wait_until(lambda: started.tickdatabid_temp is not None)
    assert started.tickdatatrade_queue.qsize() == 1
    started.close()
    connection.wait_closed()
    assert started.tickdatabid_temp is None and started.tickdatatrade_queue.empty()
    assert started.subscribes == [] and started._usersettings is None and started._enabled is False
    started.close()  # twice is fine
