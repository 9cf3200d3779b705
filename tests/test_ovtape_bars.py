"""Historical bars of Ovtape over the simulated bar service "/Bar_fmarket"."""
import datetime as dt

import pytest

from broker.bars import bar
from ovtape_env import TOKEN, closes_clients, events, futures, log_lines, make_client  # noqa: F401
from tape_env import BarArea

START = dt.datetime(2025, 6, 27, 9, 0, 0)
GC = ("CMX", "GC", "202508", "F", "")  # exchange, symbol, ym, cp, strike
PRODUCT = "CMX|GC|202508|F|"


@pytest.fixture
def bars(api):
    """The foreign bar area, holding three bars of GC."""
    area = BarArea(api, TOKEN, "fbar")
    area.bars = [bar(PRODUCT, n=i) for i in range(3)]
    return area


@pytest.fixture
def client(workdir, futures, events, web, bars):
    client = make_client(events, futures, technical_analysis_ip=web.url)
    client.start()
    yield client
    client.close()


def ask(client, interval, start, end, count, productkind="1", contract=GC):
    exchange, symbol, ym, cp, strike = contract
    return client.get_history_bardata(interval, start, end, productkind, exchange, symbol, ym, cp, strike, count)


def test_bars_are_read_and_cut_to_count(client, bars, workdir):
    end = START + dt.timedelta(minutes=100)
    response = ask(client, "1K", START, end, 2)
    assert (response.ok, response.error) == (True, "")
    assert [b.time for b in response.data] == ["084500", "084501"]
    first = response.data[0]
    assert (first.productId, first.open, first.volume) == (PRODUCT, 22199.0, 1608)
    # The product id travels as one percent-encoded value.
    assert bars.raw_queries == [
        "interval=1K&fdate=&ftime=%d&date=&time=%d&productkind=1&productid=CMX%%7CGC%%7C202508%%7CF%%7C&count=2"
        % (int(START.timestamp()), int(end.timestamp()))]
    assert bars.queries[0]["productid"] == PRODUCT
    lines = log_lines(workdir)
    assert ("get_history_bardata -begin interval:1K, startdate:2025-06-27 09:00:00, enddate:2025-06-27 10:40:00, "
            "productkind:1, exchange:CMX, symbol:GC, ym:202508, cp:F, strike: count:2") in lines
    assert any(line.startswith("get_history_bardata -response ") for line in lines)


def test_texts_zoned_times_and_count_zero(client, bars):
    bars.bars = [bar(PRODUCT, open="3350.3", volume="169"), bar(PRODUCT, n=1)]
    start = dt.datetime(2025, 6, 27, 1, 0, 0, 500000, tzinfo=dt.timezone.utc)
    response = ask(client, "D", start, start + dt.timedelta(days=100, hours=23), "0")
    assert response.ok and len(response.data) == 1
    assert (response.data[0].open, response.data[0].volume) == (3350.3, 169)
    assert bars.queries[0]["ftime"] == "1750986000"


@pytest.mark.parametrize("interval, end, count, refusal", [
    ("1K", START, "abc", "查詢筆數請輸入數字"),
    ("1K", START, "", "查詢筆數請輸入數字"),
    ("1K", START, "-1", "查詢筆數請輸入數字"),
    ("1K", START, 2.5, "查詢筆數請輸入數字"),
    ("1K", START, 101, "查詢不可超過100筆"),
    ("D", START + dt.timedelta(days=101), 5, "查詢日K時指定的日期範圍超過100天"),
    ("1K", START + dt.timedelta(minutes=100, seconds=1), 5, "查詢分K時指定的日期範圍超過100分鐘"),
    ("d", START + dt.timedelta(days=1), 5, "查詢分K時指定的日期範圍超過100分鐘"),
])
def test_refusals_send_nothing(client, bars, events, interval, end, count, refusal):
    response = ask(client, interval, START, end, count)
    assert (response.ok, response.error, response.data) == (False, refusal, None)
    assert events.of("error") == [refusal]
    assert bars.queries == []


def test_edges_that_pass(client, bars):
    assert ask(client, "1K", START, START + dt.timedelta(minutes=100), "100").ok
    assert ask(client, "1K", START, START - dt.timedelta(days=9), 100).ok  # an end before the start


def test_service_failures(client, bars, web, events):
    bars.refuse("查無資料")
    response = ask(client, "1K", START, START, 1)
    assert (response.ok, response.error, response.data) == (False, "查無資料", None)
    assert events.of("error") == ["get_history_bardata -Error 查無資料"]
    bars.refuse(None)
    web.switch("/Bar_fmarket", status=500, body="refused")
    response = ask(client, "1K", START, START, 1)
    assert (response.ok, response.error) == (False, "refused")
    web.clear_switches()
    bars.bars = [bar(PRODUCT, volume="16.5")]
    response = ask(client, "1K", START, START, 1)
    assert not response.ok and events.of("error")[-1].startswith("get_history_bardata -Exception ")
    for start in (None, dt.date(2025, 6, 27)):
        response = ask(client, "1K", start, START, 1)
        assert not response.ok and response.error and response.data is None


def test_a_slow_service_times_out(client, bars, web):
    client.technicalanalysisclient.timeout = 0.3
    web.switch("/Bar_fmarket", delay=2)
    response = ask(client, "1K", START, START, 1)
    assert (response.ok, response.error) == (False, "Timeout")


def test_values_are_encoded_and_the_token_stays_in_its_header(client, bars, web, events, workdir):
    response = ask(client, "1K&count=999", START, START, 1, contract=("CMX&count=9", "G C", "202508", "F", ""))
    assert response.ok
    query = bars.queries[0]
    assert query["productid"] == "CMX&count=9|G C|202508|F|" and query["count"] == "1"
    assert query["interval"] == "1K&count=999"
    request = web.requests_to("/Bar_fmarket")[0]
    assert request.header("X-API-KEY") == TOKEN and TOKEN not in request.target
    web.switch("/Bar_fmarket", status=500, body="refused for " + TOKEN)
    response = ask(client, "1K", START, START, 1)
    assert not response.ok and TOKEN not in response.error
    assert all(TOKEN not in text for text in events.of("error"))
    assert all(TOKEN not in line for line in log_lines(workdir))


def test_disabled_or_never_started(workdir, events):
    client = make_client(events)
    response = ask(client, "D", START, START, 1)
    assert (response.ok, response.error, response.data) == (False, "不允許操作!", None)
    assert events.of("error") == ["不允許操作!"]
    assert log_lines(workdir) == []
