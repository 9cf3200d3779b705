"""Hmtape, the domestic futures market-data client, against the simulated
futures service over real sockets."""
import queue

import pytest

from broker.futures import (HEAD_CONNECTING, HEAD_QUERY, REG_ITEM, UNREG_ITEM, book_fields,
                            high_low_fields, index_fields, open_fields, settle_fields, trade_fields)
from hmtape_env import (USERID, events, expected_frame, frame_parts, futures, log_lines, make_client,
                        plain_body, started, wait_until, x_body)
from velmora.quote import hmrecs
from velmora.quote.hmtape import Format, Hmtape

NOT_ALLOWED = "不允許操作!"
TOO_MANY = "超過商品數限制!"
PLAIN = "TXFA5"
XID = "TXFAx5"  # fifth character "x": an X product

SUBSCRIBERS = [
    ("subscribe_trade_bid_offer", (PLAIN,)), ("unsubscribe_trade_bid_offer", (PLAIN,)),
    ("subscribe_high_low", (PLAIN,)), ("unsubscribe_high_low", (PLAIN,)),
    ("subscribe_open", (PLAIN,)), ("unsubscribe_open", (PLAIN,)),
    ("subscribe_index_data", ("1", "TXI")), ("unsubscribe_index_data", ("1", "TXI")),
    ("subscribe_settle", (PLAIN,)), ("unsubscribe_settle", (PLAIN,)),
]
QUERIES = [
    ("query_tick_data_trade", "20", "X020", hmrecs.DTickDataTrade, trade_fields),
    ("query_tick_data_high_low", "21", "X021", hmrecs.DTickDataHighLow, high_low_fields),
    ("query_tick_data_before_trade", "22", None, hmrecs.DTickDataBeforeTrade, trade_fields),
    ("query_tick_data_open", "23", None, hmrecs.DTickDataOpen, open_fields),
    ("query_index_data", "60", "X060", hmrecs.DIndexData, index_fields),
    ("query_tick_data_bid_offer", "80", "X080", hmrecs.DTickDataBidOffer, book_fields),
    ("query_tick_data_before_bid_offer", "82", None, hmrecs.DTickDataBeforeBidOffer, book_fields),
    ("query_tick_data_settle", "72", None, hmrecs.DTickDataSettle, settle_fields),
]


def requests(futures, heads=(REG_ITEM, UNREG_ITEM, HEAD_QUERY), connection=None):
    connection = connection or futures.latest
    return [(r.head, r.code, r.kind, r.productid, r.separated)
            for r in futures.requests_of(connection) if r.head in heads]


def wait_requests(futures, count, heads=(REG_ITEM, UNREG_ITEM, HEAD_QUERY), connection=None):
    wait_until(lambda: len(requests(futures, heads, connection)) >= count)
    return requests(futures, heads, connection)


# ---- before start, and the declaration -------------------------------------------------


def test_module_and_class_declaration():
    import velmora.quote.hmtape as module
    assert module.__doc__ == "內期行情\n註冊接收即時和查詢"
    assert Format.I020_HEAD == {"21", "51"} and Format.X060 == "X060" and Format.I072 == "72"
    assert Hmtape.__annotations__["on_tick_data_trade"] == "Optional[Callable[[Any, DTickDataTrade], None]]"
    client = Hmtape()
    assert client.timeoutinterval == 30 and client.i072_subscribes == [] and client.i020_temp is None
    assert isinstance(client.i082_queue, queue.Queue)
    assert client.last_disconnect_seconds == 0 and client.last_disconnect_status is False
    assert not hasattr(client, "technicalanalysisclient")


@pytest.mark.parametrize("name, args", SUBSCRIBERS + [(q[0], (PLAIN,)) for q in QUERIES]
                         + [("get_current_server", ()), ("get_server_list", ()),
                            ("set_sever_by_name", ("main",))])
def test_a_client_never_started_refuses_everything(workdir, events, name, args):
    client = make_client(events)
    result = getattr(client, name)(*args)
    if name.startswith("query"):
        assert (result.ok, result.error, result.data) == (False, NOT_ALLOWED, None)
    else:
        assert result == (False, NOT_ALLOWED)
    assert events.of("error") == [NOT_ALLOWED]
    for getter in ("get_subscribe_trade_bid_offer", "get_subscribe_highlow", "get_subscribe_index_data",
                   "get_subscribe_open"):
        assert getattr(client, getter)() == []
    assert log_lines(workdir) == []


def test_start_without_permission_or_server(workdir, futures, events):
    client = make_client(events, futures, auth_hmtape=False)
    client.start()
    assert client._wirelink is not None and not hasattr(client, "technicalanalysisclient")
    assert client.get_current_server() == (False, NOT_ALLOWED)
    client.close()

    client = make_client(events, None)
    client.start()
    assert events.of("error")[-1] == "不允許連線"
    assert client.get_current_server() == (None, 0)
    assert not hasattr(client, "technicalanalysisclient")
    assert "不允許連線" in log_lines(workdir)
    client.close()


# ---- connection and subscriptions ------------------------------------------------------------


def test_connect_sends_the_connecting_frame_then_calls_on_connected(started, futures):
    first = futures.latest.frames[0]
    assert frame_parts(first) == expected_frame(HEAD_CONNECTING, "")
    assert started.get_current_server() == futures.address


@pytest.mark.parametrize("method, productid, frames", [
    ("subscribe_trade_bid_offer", PLAIN, [("20", False), ("80", False), ("22", False), ("82", False)]),
    ("subscribe_trade_bid_offer", XID, [("X020", True), ("X080", True)]),
    ("subscribe_trade_bid_offer", "TXFAX", [("20", False), ("80", False), ("22", False), ("82", False)]),
    ("subscribe_high_low", PLAIN, [("21", False)]),
    ("subscribe_high_low", XID, [("X021", True)]),
    ("subscribe_open", XID, [("23", False)]),
    ("subscribe_settle", XID, [("72", False)]),
])
def test_registration_frames_are_exact(started, futures, method, productid, frames):
    assert getattr(started, method)(productid) == (True, "")
    got = [f for f in futures.latest.wait_frames(1 + len(frames))][1:]
    expected = [expected_frame(REG_ITEM, x_body(code, "1", productid) if x else plain_body(code, "1", productid))
                for code, x in frames]
    assert [frame_parts(f) for f in got] == expected
    unsubscribe = "un" + method
    assert getattr(started, unsubscribe)(productid) == (True, "")
    got = futures.latest.wait_frames(1 + 2 * len(frames))[1 + len(frames):]
    assert [frame_parts(f)[0] for f in got] == [UNREG_ITEM] * len(frames)


def test_registries_getters_and_log(started, futures, workdir):
    for _ in range(2):
        assert started.subscribe_trade_bid_offer(XID) == (True, "")
    for name in ("i020_subscribes", "i080_subscribes", "i022_subscribes", "i082_subscribes"):
        assert getattr(started, name) == [XID]
    assert started.get_subscribe_trade_bid_offer() is started.i020_subscribes
    assert started.subscribe_index_data("3", "IDX0x1") == (True, "")
    assert started.get_subscribe_index_data() == ["IDX0x1"]
    assert wait_requests(futures, 5)[-1] == (REG_ITEM, "X060", "3", "IDX0x1", True)
    lines = log_lines(workdir)
    assert "subscribe_tradebidoffer productid" + XID + " begin" in lines
    assert "subscribe_indexdata kind3 indexIDX0x1 fineshed" in lines
    at = lines.index("get_subscribe_tradebidoffer")
    assert lines[at + 1] == "get_subscribe_tradebidoffer 1"
    assert started.unsubscribe_trade_bid_offer(XID) == (True, "")
    assert started.i082_subscribes == [] and started.unsubscribe_high_low("NEVER") == (True, "")


def test_limit_of_registrations(started, futures, events):
    started._usersettings.hmtpae_max_reg_counts = 2
    assert started.subscribe_trade_bid_offer("AAA") == (True, "")
    assert started.subscribe_trade_bid_offer("BBB") == (True, "")
    sent = len(futures.latest.wait_frames(9))
    assert started.subscribe_trade_bid_offer("CCC") == (False, TOO_MANY)
    assert started.subscribe_trade_bid_offer("AAA") == (False, TOO_MANY)
    assert events.of("error")[-2:] == [TOO_MANY, TOO_MANY]
    # Each method counts its own registry.
    assert started.subscribe_high_low("CCC") == (True, "")
    assert started.unsubscribe_trade_bid_offer("AAA") == (True, "")
    assert started.subscribe_trade_bid_offer("CCC") == (True, "")
    assert started.i020_subscribes == ["BBB", "CCC"]
    started._usersettings.hmtpae_max_reg_counts = 0
    for method, args in SUBSCRIBERS[0::2]:
        assert getattr(started, method)(*args) == (False, TOO_MANY)
    assert len(futures.latest.wait_frames(sent + 1 + 4 + 4)) == sent + 9


def test_control_characters_are_refused_before_anything_is_sent(started, futures, events):
    before = len(futures.latest.frames)
    ok, text = started.subscribe_trade_bid_offer("TX\x01FA5")
    assert not ok and text.startswith("註冊發生失敗 ")
    assert events.of("error")[-1].startswith("subscribe_tradebidoffer -Exception ")
    ok, text = started.subscribe_index_data("1\x01X", "TXI")
    assert not ok
    response = started.query_tick_data_trade("TXF\nA5")
    assert not response.ok and "control character" in response.error
    assert started.i020_subscribes == [] and started.i060_subscribes == []
    started.subscribe_open(PLAIN)  # a frame that does go out, to be sure nothing else did
    frames = futures.latest.wait_frames(before + 1)
    assert len(frames) == before + 1


def test_subscribing_without_connection_fails_and_keeps_registries(workdir, events):
    client = make_client(events, None)
    client.start()
    ok, text = client.subscribe_trade_bid_offer(PLAIN)
    assert not ok and text.startswith("註冊發生失敗 ")
    assert events.of("error")[-1].startswith("subscribe_tradebidoffer -Exception ")
    ok, text = client.unsubscribe_high_low(PLAIN)
    assert not ok and text.startswith("反註冊發生失敗 ")
    assert client.unsubscribe_trade_bid_offer(PLAIN)[1].startswith("反註冊發生錯誤 ")
    assert client.i020_subscribes == []
    response = client.query_tick_data_open(PLAIN)
    assert (response.ok, response.error) == (False, "尚未連線")
    client.close()


# ---- queries ------------------------------------------------------------------------------------


@pytest.mark.parametrize("name, code, xcode, record, fields", QUERIES)
def test_queries_take_the_last_item_of_a_multi_frame_answer(started, futures, name, code, xcode, record, fields):
    productid = XID if xcode else PLAIN
    sent_code = xcode or code
    first, last = fields(productid), fields(productid)
    first[2] = last[2] = None
    first[2], last[2] = "15", "25"  # a price or a count alike
    futures.set_quote(sent_code, productid, first, last)
    response = getattr(started, name)(productid)
    assert response.ok and response.error == ""
    assert response.data == record([str(f) for f in last[:-1]] + [str(last[-1]) + "\n"])
    request = wait_requests(futures, 1)[-1]
    assert request == (HEAD_QUERY, sent_code, "1", productid, bool(xcode))


@pytest.mark.parametrize("name", [q[0] for q in QUERIES])
def test_a_reply_without_data_is_no_data(started, name):
    response = getattr(started, name)(PLAIN)
    assert (response.ok, response.error, response.data) == (False, "查無資料", None)


def test_time_out_then_a_late_answer_is_never_taken(started, futures, events, workdir):
    started.timeoutinterval = 0.3
    futures.delay = 0.6
    futures.set_quote("20", "AAA", trade_fields("AAA"))
    futures.set_quote("20", "BBB", trade_fields("BBB"))
    response = started.query_tick_data_trade("AAA")
    assert (response.ok, response.error) == (False, "timeout")
    assert events.of("error")[-1] == "query_tickdatatrade -timeout"
    assert "query_tickdatatrade -timeout" in log_lines(workdir)
    wait_until(lambda: started.i020_queue.qsize() == 1)  # the late answer is in
    futures.delay = 0
    started.timeoutinterval = 2
    response = started.query_tick_data_trade("BBB")
    assert response.ok and response.data.commodityid == "BBB"


def test_an_answer_about_another_product_is_dropped(started, futures):
    futures.foreign = True
    futures.set_quote("80", PLAIN, book_fields(PLAIN))
    response = started.query_tick_data_bid_offer(PLAIN)
    assert response.ok and response.data.commodityid == PLAIN


def test_silence_and_unknown_codes_run_into_the_time_out(started, futures):
    started.timeoutinterval = 0.2
    futures.silent = True
    assert started.query_index_data("TXI").error == "timeout"


def test_close_empties_the_answer_queues(started):
    started.i020_queue.put(None)
    started.close()
    assert started.i020_queue.empty()


# ---- pushes --------------------------------------------------------------------------------------

PUSHES = [
    ("subscribe_trade_bid_offer", "20", "on_tick_data_trade", hmrecs.DTickDataTrade, trade_fields),
    ("subscribe_trade_bid_offer", "80", "on_tick_data_bid_offer", hmrecs.DTickDataBidOffer, book_fields),
    ("subscribe_trade_bid_offer", "22", "on_tick_data_before_trade", hmrecs.DTickDataBeforeTrade, trade_fields),
    ("subscribe_trade_bid_offer", "82", "on_tick_data_before_bid_offer", hmrecs.DTickDataBeforeBidOffer,
     book_fields),
    ("subscribe_high_low", "21", "on_tick_data_high_low", hmrecs.DTickDataHighLow, high_low_fields),
    ("subscribe_open", "23", "on_tick_data_open", hmrecs.DTickDataOpen, open_fields),
    ("subscribe_settle", "72", "on_tick_data_settle", hmrecs.DTickDataSettle, settle_fields),
]


def as_record(record, fields):
    texts = [str(f) for f in fields]
    texts[-1] += "\n"
    return record(texts)


@pytest.mark.parametrize("subscribe, code, callback, record, fields", PUSHES)
def test_pushes_of_every_kind_reach_their_callback(started, futures, events, subscribe, code, callback, record,
                                                   fields):
    setattr(started, callback, events.recorder("push"))
    getattr(started, subscribe)(PLAIN)
    wait_until(lambda: (code, PLAIN) in futures.registered())
    assert futures.push(code, PLAIN, fields(PLAIN)) == 1
    assert events.wait("push") == [as_record(record, fields(PLAIN))]


def test_index_and_x_pushes(started, futures, events):
    started.on_index_data = events.recorder("index")
    started.on_tick_data_trade = events.recorder("trade")
    started.subscribe_index_data("1", "TXI")
    started.subscribe_trade_bid_offer(XID)
    wait_until(lambda: ("X020", XID) in futures.registered() and ("60", "TXI") in futures.registered())
    futures.push("60", "TXI", index_fields("TXI"))
    futures.push("X020", XID, trade_fields(XID, pairs=[(1.0, 2), (3.0, 4)]))
    assert events.wait("index")[0].index_value == 21950.5
    trade = events.wait("trade")[0]
    assert (trade.commodityid, trade.matchpricedata, trade.matchqtydata) == (XID, [1.0, 3.0], [2, 4])


def test_every_item_of_a_frame_is_guarded_on_its_own(started, futures, events):
    got = []

    def on_trade(record):
        got.append(record.commodityid)
        if record.commodityid == "BOOM":
            raise RuntimeError("callback failed")

    started.on_tick_data_trade = on_trade
    started.on_tick_data_bid_offer = lambda record: got.append("book " + record.commodityid)
    items = ["21" + "@".join(map(str, trade_fields("A1"))),
             "21" + "@".join(map(str, trade_fields("BOOM"))),
             "21short@1",                    # too few fields: unreadable
             "",                              # an empty item
             "21\n",                          # an end item: skipped
             "99whatever",                    # no kind: ignored
             "22" + "@".join(map(str, book_fields("B1"))),
             "21" + "@".join(map(str, trade_fields("A2")))]
    futures.latest.send_raw(futures.push_frame(*items))
    wait_until(lambda: len(got) == 4)
    assert got == ["A1", "BOOM", "book B1", "A2"]
    errors = events.wait("error", 3)
    assert errors[0] == "wirelink_on_message -Exception callback failed"
    assert all(e.startswith("wirelink_on_message -Exception ") for e in errors)
    assert len(errors) == 3


def test_bytes_that_are_not_utf8_fail_their_item_only(started, futures, events):
    got = []
    started.on_tick_data_trade = lambda record: got.append(record.commodityid)
    good = ("21" + "@".join(map(str, trade_fields("OK")))).encode()
    body = b"0|" + good.replace(b"OK", b"\xff\xfe") + b"|" + good
    futures.push_raw(body)
    wait_until(lambda: got == ["OK"])
    assert events.wait("error")[0].startswith("wirelink_on_message -Exception 'utf-8' codec")


def test_no_record_for_a_kind_without_callback(started, futures, events):
    started.on_tick_data_trade = None
    got = []
    started.on_tick_data_high_low = lambda r: got.append(r)
    # An unreadable trade item is never read when nobody listens to trades.
    futures.latest.send_raw(futures.push_frame("21x", "25" + "@".join(map(str, high_low_fields("H")))))
    wait_until(lambda: len(got) == 1)
    assert events.of("error") == []


def test_a_push_without_bar_delivers_nothing(started, futures, events):
    got = []
    started.on_tick_data_trade = got.append
    futures.push_raw(("21" + "@".join(map(str, trade_fields("A")))).encode())
    started.on_tick_data_high_low = got.append
    futures.latest.send_raw(futures.push_frame("25" + "@".join(map(str, high_low_fields("H")))))
    wait_until(lambda: len(got) == 1)
    assert isinstance(got[0], hmrecs.DTickDataHighLow)


# ---- reconnection, server switch, throttle, close ---------------------------------------------------


def test_a_dropped_connection_is_followed_by_exactly_the_right_registrations(started, futures, events):
    started.subscribe_trade_bid_offer(PLAIN)
    started.subscribe_trade_bid_offer(XID)
    started.subscribe_high_low(XID)
    started.subscribe_open(XID)
    started.subscribe_index_data("3", "TXI")
    started.subscribe_index_data("1", "IDX0x1")
    started.subscribe_settle(PLAIN)
    first = futures.latest
    sent = wait_requests(futures, 11, heads=(REG_ITEM,))
    first.close()
    second = futures.wait_connection(2)
    events.wait("connected", 2)
    resent = wait_requests(futures, 11, heads=(REG_ITEM,), connection=second)
    assert second.frames[0][:1] == HEAD_CONNECTING
    assert resent == [
        (REG_ITEM, "20", "1", PLAIN, False), (REG_ITEM, "X020", "1", XID, True),
        (REG_ITEM, "X021", "1", XID, True),
        (REG_ITEM, "22", "1", PLAIN, False),
        (REG_ITEM, "23", "1", XID, False),
        (REG_ITEM, "60", "3", "TXI", False), (REG_ITEM, "X060", "1", "IDX0x1", True),
        (REG_ITEM, "80", "1", PLAIN, False), (REG_ITEM, "X080", "1", XID, True),
        (REG_ITEM, "82", "1", PLAIN, False),
        (REG_ITEM, "72", "1", PLAIN, False),
    ]
    # Everything the subscriptions registered is registered again, nothing more.
    assert {(r[1], r[3]) for r in resent} == {(r[1], r[3]) for r in sent}
    assert futures.registered(second) == futures.registered(first)


def test_a_server_switch_leaves_one_connection_to_the_new_server(started, futures, events):
    from broker.futures import FuturesService
    with FuturesService() as other:
        started._usersettings.hmtape_server_list = {
            "second": __import__("types").SimpleNamespace(name="second", ip=other.address[0],
                                                          port=other.address[1])}
        started.subscribe_high_low(PLAIN)
        wait_requests(futures, 1)
        assert started.set_sever_by_name("nowhere") == (False, "查無主機")
        assert started.set_sever_by_name("second") == (True, "")
        connection = other.wait_connection()
        futures.latest.wait_closed()
        assert wait_requests(other, 1, connection=connection) == [(REG_ITEM, "21", "1", PLAIN, False)]
        assert started.get_current_server() == other.address
        other.set_quote("21", PLAIN, high_low_fields(PLAIN))
        assert started.query_tick_data_high_low(PLAIN).ok
        assert len(futures.connections) == 1 and len(other.connections) == 1
        started.close()


def test_outage_reports_are_throttled(started, futures, events):
    started._usersettings.intervalSeconds = 0.3
    futures.kill()
    events.wait("disconnected", 3)
    errors = events.of("error")
    # The first failure reports at once and starts the clock, without "disconnected".
    assert errors[0].startswith("wirelink_on_connected -Exception ")
    wait_until(lambda: "disconnected" in events.of("error"))
    count = len(events.of("error"))
    events.wait("disconnected", len(events.of("disconnected")) + 3)
    assert len(events.of("error")) == count  # one report per outage
    assert started.last_disconnect_status is True
    futures.accept_again()
    events.wait("connected", 2)
    assert started.last_disconnect_status is False


def test_a_raising_connection_callback_is_reported(started, futures, events):
    def fail():
        raise ValueError("script failed")

    started.on_connected = fail
    started._callback(fail)
    assert events.of("error")[-1] == "script failed"
    started._callback(None)


def test_close_stops_everything_first(started, futures, events):
    started.subscribe_trade_bid_offer(PLAIN)
    started.i020_temp = "held"
    connection = futures.latest
    kept = started.get_subscribe_trade_bid_offer()
    started.close()
    connection.wait_closed()
    assert kept == [PLAIN]
    assert started._usersettings is None and started._enabled is False
    assert all(getattr(started, "i%s_subscribes" % d) == [] for d in
               ("020", "021", "022", "023", "060", "080", "082", "072"))
    assert started.i020_temp is None
    assert started.subscribe_high_low(PLAIN) == (False, NOT_ALLOWED)


def test_the_message_handler_takes_one_frame_by_position_or_name(started, futures, events):
    got = []
    started.on_tick_data_high_low = got.append
    frame = futures.push_frame("25" + "@".join(map(str, high_low_fields("H"))))
    started._wirelink_on_message(frame)
    started._wirelink_on_message(message=frame)
    assert [r.commodityid for r in got] == ["H", "H"]
    with pytest.raises(TypeError):
        started._wirelink_on_message()
    with pytest.raises(TypeError):
        started._wirelink_on_message(frame, frame)
    started._wirelink_on_message(b"short")
    assert events.of("error") == ["wirelink_on_message -Exception frame shorter than its header"]


def test_queries_of_one_kind_in_two_threads_each_get_their_own_answer(started, futures):
    import threading
    futures.delay = 0.1
    for productid in ("AAA", "BBB"):
        futures.set_quote("20", productid, trade_fields(productid))
    answers = {}

    def ask(productid):
        answers[productid] = started.query_tick_data_trade(productid)

    threads = [threading.Thread(target=ask, args=(p,)) for p in ("AAA", "BBB")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert {p: (r.ok, r.data.commodityid) for p, r in answers.items()} == {"AAA": (True, "AAA"),
                                                                          "BBB": (True, "BBB")}


def test_close_during_a_reregistration_waits_for_it(started, futures, events, monkeypatch):
    import threading
    import time

    import velmora.quote.hmtape as module
    real = module.Common
    walking = threading.Event()

    class SlowCommon:
        @staticmethod
        def get_productkind(productid):
            walking.set()
            time.sleep(0.2)
            return real.get_productkind(productid)

    for productid in ("AAA", "BBB", "CCC"):
        started.subscribe_high_low(productid)
    monkeypatch.setattr(module, "Common", SlowCommon)
    futures.latest.close()
    assert walking.wait(5)
    # The script changes the registry while the handler walks it.
    started.i021_subscribes.remove("BBB")
    started.close()
    reported = list(events.of("error"))
    assert not any("NoneType" in text for text in reported), reported
    time.sleep(0.3)
    assert events.of("error") == reported  # no handler runs after close() returned
