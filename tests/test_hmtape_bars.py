"""Historical bars of Hmtape over the simulated bar service "/Bar"."""
import datetime as dt

import pytest

from broker.bars import bar
from hmtape_env import TOKEN, events, futures, log_lines, make_client  # noqa: F401  (fixtures)
from tape_env import BarArea

START = dt.datetime(2025, 6, 27, 9, 0, 0)


@pytest.fixture
def bars(api):
    return BarArea(api, TOKEN, "bar")


@pytest.fixture
def client(workdir, futures, events, web, bars):
    client = make_client(events, futures, technical_analysis_ip=web.url)
    client.start()
    yield client
    client.close()


def test_bars_are_read_and_cut_to_count(client, bars, web):
    response = client.get_history_bardata("1K", START, START + dt.timedelta(minutes=100), "1", "MXFG5", 2)
    assert (response.ok, response.error) == (True, "")
    assert [b.time for b in response.data] == ["084500", "084501"]
    first = response.data[0]
    assert (first.productId, first.open, first.volume) == ("MXFG5", 22199.0, 1608)
    assert bars.raw_queries == [
        "interval=1K&fdate=&ftime=%d&date=&time=%d&productkind=1&productid=MXFG5&count=2"
        % (int(START.timestamp()), int((START + dt.timedelta(minutes=100)).timestamp()))]


def test_texts_and_zoned_times(client, bars):
    bars.bars = [bar(open="22199.0", volume="1608")]
    start = dt.datetime(2025, 6, 27, 1, 0, 0, 500000, tzinfo=dt.timezone.utc)
    response = client.get_history_bardata("D", start, start + dt.timedelta(days=100), "1", "MXFG5", "0")
    assert response.ok and len(response.data) == 1 and response.data[0].open == 22199.0
    assert response.data[0].volume == 1608
    assert bars.queries[0]["ftime"] == str(int(start.timestamp())) == "1750986000"


@pytest.mark.parametrize("interval, end, count, refusal", [
    ("1K", START, "abc", "查詢筆數請輸入數字"),
    ("1K", START, "", "查詢筆數請輸入數字"),
    ("1K", START, -1, "查詢筆數請輸入數字"),
    ("1K", START, "1.5", "查詢筆數請輸入數字"),
    ("1K", START, 101, "查詢不可超過100筆"),
    ("D", START + dt.timedelta(days=101), 5, "查詢日K時指定的日期範圍超過100天"),
    ("1K", START + dt.timedelta(minutes=100, seconds=1), 5, "查詢分K時指定的日期範圍超過100分鐘"),
    ("d", START + dt.timedelta(days=1), 5, "查詢分K時指定的日期範圍超過100分鐘"),
])
def test_refusals_send_nothing(client, bars, events, interval, end, count, refusal):
    response = client.get_history_bardata(interval, START, end, "1", "MXFG5", count)
    assert (response.ok, response.error, response.data) == (False, refusal, None)
    assert events.of("error") == [refusal]
    assert bars.queries == []


def test_edges_that_pass(client, bars):
    for interval, end, count in [("D", dt.datetime(2025, 4, 11, 23, 59), 100),
                                 ("1K", START + dt.timedelta(minutes=100), "100"),
                                 ("1K", START - dt.timedelta(days=9), 3)]:
        start = dt.datetime(2025, 1, 1) if interval == "D" else START
        assert client.get_history_bardata(interval, start, end, "1", "MXFG5", count).ok


def test_service_failures(client, bars, web, events, workdir):
    bars.refuse("查無資料")
    response = client.get_history_bardata("1K", START, START, "1", "MXFG5", 1)
    assert (response.ok, response.error) == (False, "查無資料")
    assert events.of("error") == ["get_history_bardata -Error 查無資料"]
    client._usersettings.technical_analysis_token = "wrong-token-77"
    response = client.get_history_bardata("1K", START, START, "1", "MXFG5", 1)
    assert (response.ok, response.error) == (False, "bad token")
    client._usersettings.technical_analysis_token = TOKEN
    bars.refuse(None)
    bars.bars = [bar(volume="16.5")]
    response = client.get_history_bardata("1K", START, START, "1", "MXFG5", 1)
    assert not response.ok and events.of("error")[-1].startswith("get_history_bardata -Exception ")


def test_values_are_encoded_and_the_token_never_shows(client, bars, web, events, workdir):
    response = client.get_history_bardata("1K&count=999", START, START, "1", "MX&count=9 9", 1)
    assert response.ok
    assert "productid=MX%26count%3D9%209&" in bars.raw_queries[0]
    assert bars.queries[0]["productid"] == "MX&count=9 9" and bars.queries[0]["count"] == "1"
    web.switch("/Bar", status=500, body="refused for " + TOKEN)
    response = client.get_history_bardata("1K", START, START, "1", "MXFG5", 1)
    assert not response.ok and TOKEN not in response.error
    assert all(TOKEN not in text for text in events.of("error"))
    lines = log_lines(workdir)
    assert any(line.startswith("get_history_bardata -response ") for line in lines)
    assert all(TOKEN not in line for line in lines)


def test_disabled_or_never_started(workdir, events):
    client = make_client(events)
    response = client.get_history_bardata("D", START, START, "1", "MXFG5", 1)
    assert (response.ok, response.error) == (False, "不允許操作!")
    assert events.of("error") == ["不允許操作!"]
