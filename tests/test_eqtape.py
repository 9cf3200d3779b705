"""Eqtape, the securities market-data client, against the simulated
securities service over real sockets."""

import threading
import time
import types

import pytest

from broker import securities as sec
from broker.securities import SecuritiesService
from events import Events
from velmora.core import logger as logger_module
from velmora.core.error import Error
from velmora.core.wireplan import Server
from velmora.quote import eqrecs
from velmora.quote.eqtape import Eqtape, Format

NOT_ALLOWED = Error.MSG011
NOT_CONNECTED = Error.MSG014


SLOTS = ("on_base_data", "on_tick_data", "on_tick_data_open_close", "on_index_data",
         "on_otc_base_data", "on_otc_tick_data", "on_otc_tick_data_open_close", "on_otc_index_data")


def settings(service, **changes):
    values = dict(userid="U1234", intervalSeconds=60, auth_eqtape=True,
                  eqtape_default_serverip="127.0.0.1", eqtape_default_serverport=service.port,
                  eqtape_server_list={}, ca_password=None, technical_analysis_token=None)
    values.update(changes)
    return types.SimpleNamespace(**values)


def log_lines(workdir):
    logger_module.flush()
    path = workdir / "logs" / "eqtape.txt"
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


@pytest.fixture
def service(securities_service):
    return securities_service


@pytest.fixture
def make_client(workdir, service):
    """A started client with every callback recorded; connected unless told."""
    made = []

    def make(connect=True, **changes):
        client = Eqtape()
        events = Events()
        client.on_error = events.recorder("error")
        client.on_connected = events.recorder("connected")
        client.on_disonnected = events.recorder("disconnected")
        for slot in SLOTS:
            setattr(client, slot, events.recorder(slot))
        client._usersettings = settings(service, **changes)
        client.start()
        if client._wirelink is not None:
            client._wirelink.reconnect_interval = 0.2
        made.append(client)
        if connect:
            events.wait("connected")
        return client, events

    yield make
    for client in made:
        client.close()


def registration_frames(connection, count):
    frames = connection.wait_frames(count, head=sec.REG_ITEM)
    return [sec.parse_request(f) for f in frames]


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.01)


# ---- the object, start and close ------------------------------------------------------


def test_a_new_client_holds_the_documented_state():
    client = Eqtape()
    state = vars(client)
    assert list(state)[:24] == [
        "_usersettings", "_wirelink", "logger", "_enabled", "on_error", "on_connected",
        "on_disonnected", *SLOTS[:4], *SLOTS[4:], "base_data_queue", "otc_base_data_queue",
        "tick_data_queue", "tick_data_open_close_queue", "index_data_queue", "subscribes",
        "timeoutinterval", "last_disconnect_seconds", "last_disconnect_status"]
    assert all(state[n] is None for n in ("_usersettings", "_wirelink", "logger", "on_error", *SLOTS))
    assert state["_enabled"] is False and state["subscribes"] == []
    assert (client.timeoutinterval, client.last_disconnect_seconds, client.last_disconnect_status) == (30, 0, False)
    assert [getattr(Format, n) for n in ("Data01", "Data03", "Data06", "Data10", "Data12", "OTC_Data01",
                                         "OTC_Data03", "OTC_Data06", "OTC_Data11", "OTC_Data12")] == \
        ["1", "3", "6", "10", "12", "22", "24", "27", "32", "33"]


QUERIES = ("query_base_data", "query_tick_data", "query_tick_open_close", "query_otc_base_data",
           "query_otc_tick_data", "query_otc_tick_open_close", "query_index_data", "query_otc_index_data")
SUBSCRIPTIONS = ("sub_stock", "unsub_stock", "sub_otc", "unsub_otc", "sub_index", "unsub_index",
                 "sub_otc_index", "unsub_otc_index")


def test_a_disabled_client_refuses_everything(workdir):
    client = Eqtape()
    seen = []
    client.on_error = seen.append
    assert client.get_current_server() == (False, NOT_ALLOWED)
    assert client.get_server_list() == (False, NOT_ALLOWED)
    assert client.set_sever_by_name("main") is None
    assert client.get_subscribe() is None
    for name in QUERIES:
        result = getattr(client, name)("2330")
        assert (result.ok, result.error, result.data) == (False, NOT_ALLOWED, None)
    for name in SUBSCRIPTIONS:
        assert getattr(client, name)("2330") == (False, NOT_ALLOWED)
    assert seen == [NOT_ALLOWED] * (3 + len(QUERIES) + len(SUBSCRIPTIONS))
    assert client.subscribes == [] and not (workdir / "logs").exists()
    client.close()
    client.close()  # safe before any start and twice
    assert (client._enabled, client._usersettings, client.subscribes) == (False, None, [])


def test_start_without_permission_builds_the_link_and_stays_quiet(make_client, service, workdir):
    client, events = make_client(connect=False, auth_eqtape=False)
    assert (client._wirelink.host, client._wirelink.port) == ("127.0.0.1", service.port)
    assert client._wirelink.accepthead == {b"\xa7", b"\xa8"}
    assert client._wirelink.handshakebuffer[:1] == b"\xa3"
    assert client._wirelink.handshakebuffer[28:46] == b"API".ljust(18)
    time.sleep(0.2)
    assert service.connections == [] and events.items == []
    assert client.get_server_list() == (False, NOT_ALLOWED)
    assert (workdir / "logs").is_dir() and client.logger.path.endswith("/logs/eqtape.txt")


def test_start_without_a_host_reports_and_does_not_connect(make_client, service, workdir):
    client, events = make_client(connect=False, eqtape_default_serverip=None)
    assert events.of("error") == ["不允許連線"]
    assert log_lines(workdir) == ["不允許連線"]
    assert client.get_current_server() == (None, service.port)
    result = client.query_base_data("2330")
    assert (result.ok, result.error) == (False, NOT_CONNECTED)


def test_connecting_sends_the_connecting_frame_with_the_user_id(make_client, service, workdir):
    client, events = make_client()
    connection = service.wait_connection()
    frame = connection.wait_frames(1, head=sec.HEAD_CONNECTING)[0]
    assert len(frame) == 51 and frame[-1:] == b"\xaa"
    assert connection.connected_users == ["U1234"]
    lines = log_lines(workdir)
    assert lines[:2] == [f"connecting to server 127.0.0.1 {service.port}", "recv connected"]
    assert client.get_current_server() == ("127.0.0.1", service.port)


def test_start_on_a_started_client_closes_the_earlier_link(make_client, service):
    client, events = make_client()
    first_link = client._wirelink
    client.start()
    service.wait_connection(1).wait_closed()
    assert first_link.enabled is False and client._wirelink is not first_link
    events.wait("connected", 2)
    service.wait_connection(2)
    assert len([c for c in service.connections if not c.closed.is_set()]) == 1


def test_close_stops_the_link_before_dropping_the_settings(make_client, service):
    client, events = make_client()
    client.sub_stock("2330")
    link = client._wirelink
    at_link_close = []

    class WatchedLink:
        """The client's link, noting what the client still holds when it is closed."""
        def __getattr__(self, name):
            return getattr(link, name)

        def close(self):
            at_link_close.append((client._usersettings is not None, list(client.subscribes)))
            link.close()

    client._wirelink = WatchedLink()
    client.close()
    assert at_link_close == [(True, ["2330"])]
    assert link.enabled is False
    service.wait_connection().wait_closed()
    assert (client._enabled, client._usersettings, client.subscribes, client.get_subscribe()) == \
        (False, None, [], None)
    assert client.get_current_server() == (False, NOT_ALLOWED)
    assert not [t for t in threading.enumerate() if "_receive_loop" in t.name or "_connect" in t.name]


def test_server_operations(make_client, service, workdir):
    with SecuritiesService() as other:
        client, events = make_client()
        assert client.set_sever_by_name("backup") is False
        assert events.of("error") == ["查無主機"]
        client._usersettings.eqtape_server_list["backup"] = Server(
            {"name": "backup", "ip": "127.0.0.1", "port": other.port})
        assert client.get_server_list() is client._usersettings.eqtape_server_list
        assert client.set_sever_by_name("backup") is True
        other.wait_connection().wait_frames(1, head=sec.HEAD_CONNECTING)
        assert client.get_current_server() == ("127.0.0.1", other.port)
        lines = [line for line in log_lines(workdir) if line != "recv connected"]
        switch = len(lines) - 1 - lines[::-1].index("set_severbyname backup begin")
        assert lines[switch:switch + 3] == ["set_severbyname backup begin",
                                            f"connecting to server 127.0.0.1 {other.port}", "set_severbyname OK"]


# ---- pushed records --------------------------------------------------------------------

# subscription, codes it registers, and for each code: the callback and record class.
PUSHES = [
    ("sub_stock", "2330", [(1, "on_base_data", eqrecs.BaseData), (6, "on_tick_data", eqrecs.TickData),
                           (12, "on_tick_data_open_close", eqrecs.TickDataOpenClose)]),
    ("sub_otc", "8069", [(22, "on_otc_base_data", eqrecs.OTCBaseData), (27, "on_otc_tick_data", eqrecs.TickData),
                         (32, "on_otc_tick_data_open_close", eqrecs.TickDataOpenClose)]),
    ("sub_index", "t00", [(10, "on_index_data", eqrecs.IndexData)]),
    ("sub_otc_index", "o00", [(33, "on_otc_index_data", eqrecs.IndexData)]),
]


@pytest.mark.parametrize("operation, item, kinds", PUSHES, ids=[p[0] for p in PUSHES])
def test_every_pushed_record_kind_reaches_its_callback(make_client, service, operation, item, kinds):
    client, events = make_client()
    assert getattr(client, operation)(item) == (True, "")
    connection = service.wait_connection()
    assert registration_frames(connection, len(kinds)) == [(code, item) for code, _, _ in kinds]
    for code, slot, record in kinds:
        assert service.push(code, item) == 1
        got = events.wait(slot)[-1]
        assert type(got) is record
        assert got == record(sec.sample_fields(code, item))
    assert events.of("error") == []


def test_a_push_frame_with_several_records_calls_each_callback_in_order(make_client, service):
    client, events = make_client()
    order = []
    for slot in ("on_tick_data", "on_otc_tick_data", "on_index_data"):
        setattr(client, slot, lambda record, slot=slot: order.append((slot, threading.current_thread().name)))
    connection = service.wait_connection()
    connection.push(sec.push_frame((6, sec.sample_fields(6, "2330")), (27, sec.sample_fields(27, "8069")),
                                   (10, sec.sample_fields(10, "t00"))))
    wait_until(lambda: len(order) == 3)
    assert [slot for slot, _ in order] == ["on_tick_data", "on_otc_tick_data", "on_index_data"]
    assert order[0][1] != threading.current_thread().name


def test_big5_text_is_decoded_even_where_a_trailing_byte_is_a_separator(make_client, service):
    client, events = make_client()
    # "四" is 0xA5 0x7C in Big5: its second byte is "|".
    fields = sec.sample_fields(1, "2330")
    fields[1] = "四維航業"
    assert "四".encode("big5") == b"\xa5|"
    service.wait_connection().push(sec.push_frame((1, fields)))
    assert events.wait("on_base_data")[0].product_name == "四維航業"


def test_a_text_that_differs_from_the_items_before_is_read_anew(workdir):
    # Items of a frame, and of the frames after it, repeat most texts at the
    # same field: each record still holds exactly its own item's texts, also
    # where only one byte of an equally long text differs.
    client = Eqtape()
    got = []
    client.on_base_data = got.append
    items = []
    for code, name, unit, price in [("2330", "台積電", "1000", "580.00"), ("2330", "台積電", "1000", "580.00"),
                                    ("2331", "聯發科", "1000", "580.01"), ("2331", "四維航業", "100", ""),
                                    ("2330", "台積電", "1000", "580.00")]:
        fields = sec.sample_fields(1, code)
        fields[1], fields[16], fields[5] = name, unit, price
        items.append(fields)
    client._wirelink_on_message(sec.push_frame(*[(1, fields) for fields in items[:3]]))
    client._wirelink_on_message(sec.push_frame(*[(1, fields) for fields in items[3:]]))
    assert got == [eqrecs.BaseData(fields) for fields in items]
    assert {type(value) for record in got for value in vars(record).values()} == {str}


def test_records_that_are_passed_over(make_client, service):
    client, events = make_client()
    connection = service.wait_connection()
    fields = sec.sample_fields(1, "2330")
    body = "|".join(["3\x01x", "24\x01x", "01\x01" + "\x01".join(fields), " 1\x01" + "\x01".join(fields),
                     "\x01x", "1", "", "10\x01t00\x01093015\x011.5"]).encode("big5")
    client.on_base_data = None
    connection.push(sec.eqtape_frame(sec.HEAD_REAL, body))
    assert events.wait("on_index_data")[0].latest_index == 1.5
    assert events.of("error") == []


def test_a_kind_without_callback_builds_nothing(make_client, service):
    client, events = make_client()
    client.on_tick_data = None
    connection = service.wait_connection()
    # Unparsable numbers: building the record would fail and be reported.
    connection.push(sec.push_frame((6, ["2330"] + ["x"] * 26), (10, sec.sample_fields(10, "t00"))))
    events.wait("on_index_data")
    assert events.of("error") == []


def test_one_bad_record_is_reported_and_the_rest_of_the_frame_is_delivered(make_client, service, workdir):
    client, events = make_client()
    connection = service.wait_connection()
    connection.push(sec.push_frame((10, sec.sample_fields(10, "t00")), (10, ["t01", "093015", "high"]),
                                   (33, sec.sample_fields(33, "o00"))),
                    sec.push_frame((1, sec.sample_fields(1, "2330"))))
    events.wait("on_base_data")
    assert [r.index_code for r in events.of("on_index_data")] == ["t00"]
    assert [r.index_code for r in events.of("on_otc_index_data")] == ["o00"]
    report = "wirelink_on_message -Exception could not convert string to float: 'high'"
    assert events.of("error") == [report]
    assert report in log_lines(workdir)


def test_a_raising_data_callback_is_reported_and_later_records_arrive(make_client, service):
    client, events = make_client()

    def broken(record):
        raise RuntimeError("script bug " + record.index_code)

    client.on_index_data = broken
    connection = service.wait_connection()
    connection.push(sec.push_frame((10, sec.sample_fields(10, "t00")), (1, sec.sample_fields(1, "2330"))))
    events.wait("on_base_data")
    assert events.of("error") == ["wirelink_on_message -Exception script bug t00"]
    assert client._wirelink.connected and len(service.connections) == 1


def test_an_invalid_big5_body_dispatches_nothing(make_client, service):
    client, events = make_client()
    connection = service.wait_connection()
    body = sec.body_of((10, sec.sample_fields(10, "t00"))) + b"|\x81\x20"
    connection.push(sec.eqtape_frame(sec.HEAD_REAL, body), sec.push_frame((1, sec.sample_fields(1, "2330"))))
    events.wait("on_base_data")
    assert events.of("on_index_data") == []
    [report] = events.of("error")
    assert report.startswith("wirelink_on_message -Exception 'big5' codec can't decode")


# ---- queries --------------------------------------------------------------------------

ANSWERS = [
    ("query_base_data", 1, "base_data_queue", eqrecs.BaseDataResponse, eqrecs.BaseData),
    ("query_tick_data", 6, "tick_data_queue", eqrecs.TickDataResponse, eqrecs.TickData),
    ("query_tick_open_close", 12, "tick_data_open_close_queue", eqrecs.TickDataOpenCloseResponse,
     eqrecs.TickDataOpenClose),
    ("query_otc_base_data", 22, "otc_base_data_queue", eqrecs.OTCBaseDataResponse, eqrecs.OTCBaseData),
    ("query_otc_tick_data", 27, "tick_data_queue", eqrecs.TickDataResponse, eqrecs.TickData),
    ("query_otc_tick_open_close", 32, "tick_data_open_close_queue", eqrecs.TickDataOpenCloseResponse,
     eqrecs.TickDataOpenClose),
    ("query_index_data", 10, "index_data_queue", eqrecs.IndexDataResponse, eqrecs.IndexData),
    ("query_otc_index_data", 33, "index_data_queue", eqrecs.IndexDataResponse, eqrecs.IndexData),
]


@pytest.mark.parametrize("name, code, queue, response, record", ANSWERS, ids=[a[0] for a in ANSWERS])
def test_every_query_returns_its_answer(make_client, service, workdir, name, code, queue, response, record):
    client, events = make_client()
    result = getattr(client, name)("2330")
    assert type(result) is response
    assert (result.ok, result.error) == (True, "")
    assert type(result.data) is record and result.data == record(sec.sample_fields(code, "2330"))
    assert service.queries == [(code, "2330")]
    frame = service.wait_connection().wait_frames(1, head=sec.HEAD_QUERY)[0]
    assert frame[28:46] == b"U1234".ljust(18) and len(frame) == 74
    assert getattr(client, queue).empty()
    assert log_lines(workdir)[-2:] == [f"{name} item2330 begin", f"{name} item2330  response{result.data!r}"]


def test_a_query_never_takes_an_earlier_or_another_items_answer(make_client, service):
    client, events = make_client()
    connection = service.wait_connection()
    # A late answer of an earlier query waits on the queue.
    client.tick_data_queue.put(eqrecs.TickData(sec.sample_fields(6, "2330")))
    service.answer_queries = False

    def answer_other_item_first(conn, frame):
        code, item = sec.parse_request(frame)
        conn.send_raw(sec.reply_frame((27, sec.sample_fields(27, "8069"))))
        fields = sec.sample_fields(code, item)
        fields[5] = "600.00"
        conn.send_raw(sec.reply_frame((code, fields)))

    service.handlers[sec.HEAD_QUERY] = answer_other_item_first
    result = client.query_tick_data("2330")
    assert result.ok and result.data.stock_code == "2330" and result.data.trade_price == 600.0


def test_queries_sharing_a_queue_run_one_at_a_time(make_client, service):
    client, events = make_client()
    results = {}
    calls = [("query_tick_data", "2330"), ("query_otc_tick_data", "8069"), ("query_tick_data", "2317")]
    threads = [threading.Thread(target=lambda n=n, i=i: results.update({i: getattr(client, n)(i)}))
               for n, i in calls]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert {item: (r.ok, r.data.stock_code) for item, r in results.items()} == \
        {"2330": (True, "2330"), "8069": (True, "8069"), "2317": (True, "2317")}


def test_a_query_times_out(make_client, service, workdir):
    client, events = make_client()
    service.answer_queries = False
    client.timeoutinterval = 0.3
    started = time.monotonic()
    result = client.query_otc_index_data("o00")
    assert 0.25 < time.monotonic() - started < 5
    assert (result.ok, result.error, result.data) == (False, "timeout", None)
    assert events.of("error") == ["query_otc_index_data -timeout"]
    assert log_lines(workdir)[-1] == "query_otc_index_data -timeout"
    # The late answer is not taken by the next query of another item.
    service.wait_connection().push(sec.reply_frame((33, sec.sample_fields(33, "o00"))))
    service.answer_queries = True
    assert client.query_index_data("t00").data.index_code == "t00"


def test_query_failures(make_client, service):
    client, events = make_client()
    result = client.query_base_data(2330)
    assert (result.ok, result.data) == (False, None)
    assert events.of("error") == ["query_base_data -Exception " + result.error]
    service.wait_connection().reset()
    wait_until(lambda: not client._wirelink.connected)
    service.refuse()
    result = client.query_tick_data("2330")
    assert (result.ok, result.error) == (False, NOT_CONNECTED)


# ---- subscriptions ----------------------------------------------------------------------


def test_subscribing_across_markets_and_kinds(make_client, service, workdir):
    client, events = make_client()
    connection = service.wait_connection()
    assert client.sub_stock("2330") == (True, "")
    assert client.sub_stock("2330") == (True, "")
    assert client.sub_otc("2330") == (True, "")
    assert client.sub_index("t00") == (True, "")
    assert client.get_subscribe() == ["2330", "t00"]
    registration_frames(connection, 3 + 3 + 3 + 1)
    # Dropping the OTC kind keeps the listed-stock kind of the same item.
    assert client.unsub_otc("2330") == (True, "")
    assert client.get_subscribe() == ["2330", "t00"]
    connection.wait_frames(3, head=sec.UNREG_ITEM)
    wait_until(lambda: (27, "2330") not in service.registered(connection))
    assert service.push(27, "2330") == 0 and service.push(6, "2330") == 1
    events.wait("on_tick_data")
    assert client.unsub_stock("2330") == (True, "")
    assert client.unsub_index("t00") == (True, "")
    assert client.unsub_otc_index("never") == (True, "")
    assert client.get_subscribe() == []
    lines = log_lines(workdir)
    for line in ("sub_stock item2330 begin", "sub_stock item2330 finished", "unsub_otc  item2330 finished",
                 "subscribe itemt00 begin", "unsub_index itemt00 finished", "get_subscribe 2"):
        assert line in lines


def test_reregistration_after_a_dropped_connection(make_client, service):
    client, events = make_client()
    for call, item in (("sub_stock", "2330"), ("sub_otc", "8069"), ("sub_index", "t00"),
                       ("sub_otc_index", "o00"), ("sub_otc", "2330")):
        assert getattr(client, call)(item) == (True, "")
    assert client.unsub_stock("2330") == (True, "")  # 2330 stays, as an OTC stock only
    service.wait_connection().reset()
    events.wait("connected", 2)
    second = service.wait_connection(2)
    frames = second.wait_frames(1 + 3 + 3 + 1 + 1)
    assert frames[0][:1] == sec.HEAD_CONNECTING
    assert [sec.parse_request(f) for f in frames[1:]] == [
        (22, "2330"), (27, "2330"), (32, "2330"),
        (22, "8069"), (27, "8069"), (32, "8069"), (10, "t00"), (33, "o00")]
    assert events.of("disconnected") == [None]
    # on_connected came after every registration frame was written.
    assert second.connected_users == ["U1234"]
    assert service.push(27, "8069") == 1
    events.wait("on_otc_tick_data")


def test_a_failing_reregistration_is_reported_and_on_connected_skipped(make_client, service, workdir):
    client, events = make_client()
    assert client.sub_index("t00") == (True, "")
    # An entry whose frame cannot be built (its body would not fit the length field).
    huge = "9" * 70000
    client.subscribes.append(huge)
    client._subscribe_kinds[huge] = ["stock"]
    service.wait_connection().reset()
    [report] = events.wait("error", 2)[1:]
    assert report.startswith("wirelink_on_connected -Exception ")
    assert report in log_lines(workdir)
    second = service.wait_connection(2)
    assert [sec.parse_request(f) for f in second.wait_frames(1, head=sec.REG_ITEM)] == [(10, "t00")]
    time.sleep(0.2)
    assert events.of("connected") == [None] and client._wirelink.connected


def test_a_failing_write_leaves_the_registry_unchanged(make_client, service):
    client, events = make_client(connect=False, eqtape_default_serverip=None)
    events.items.clear()
    result = client.sub_otc("8069")
    assert result[0] is False and result[1].startswith("註冊發生失敗 ")
    assert events.of("error") == ["sub_otc -Exception " + result[1][len("註冊發生失敗 "):]]
    assert client.subscribes == [] and client._subscribe_kinds == {}


@pytest.mark.parametrize("item", ["23\x0130", "2330\n", "t\x7f00", "\x00"])
def test_an_item_with_a_control_character_is_refused_before_anything_is_sent(make_client, service, item):
    client, events = make_client()
    connection = service.wait_connection()
    ok, text = client.sub_stock(item)
    assert not ok and text.startswith("註冊發生失敗 ")
    result = client.query_base_data(item)
    assert (result.ok, result.data) == (False, None)
    time.sleep(0.1)
    assert [f[:1] for f in connection.frames if f[:1] != b"\xa3"] == [sec.HEAD_CONNECTING]
    assert client.subscribes == []


def test_a_subscription_item_must_be_text(make_client):
    client, events = make_client(connect=False, eqtape_default_serverip=None)
    events.items.clear()
    with pytest.raises(TypeError, match='"item" must be str; got int'):
        client.sub_index(33)
    assert events.items == []


# ---- connection events ---------------------------------------------------------------


@pytest.mark.filterwarnings("ignore::pytest.PytestUnraisableExceptionWarning")
def test_a_raising_on_error_never_drops_a_healthy_link(make_client, service):
    client, events = make_client()
    seen = []

    def on_error(text):
        seen.append(text)
        raise RuntimeError("the script's on_error is broken")

    client.on_error = on_error
    connection = service.wait_connection()
    connection.push(sec.push_frame((10, ["t00", "0930", "bad"])), sec.push_frame((1, sec.sample_fields(1, "2330"))))
    events.wait("on_base_data")
    client._wirelink_on_error(OSError("a passing failure"))
    time.sleep(0.2)
    assert client._wirelink.connected and len(service.connections) == 1
    assert seen == ["wirelink_on_message -Exception could not convert string to float: 'bad'",
                    "wirelink_on_message -Exception a passing failure"]


def test_a_lost_connection_is_reported_and_the_client_reconnects(make_client, service):
    client, events = make_client(intervalSeconds=0)
    service.wait_connection().reset()
    events.wait("disconnected")
    events.wait("connected", 2)
    reports = events.of("error")
    assert reports[0].startswith("wirelink_on_message -Exception ")
    assert client.last_disconnect_status is False


def test_callback_guard(make_client):
    client, events = make_client(connect=False, eqtape_default_serverip=None)
    events.items.clear()

    def boom(a, b):
        raise KeyError(a + b)

    client._callback(boom, "x", "y")
    client._callback(None)
    assert events.of("error") == ["'xy'"]
