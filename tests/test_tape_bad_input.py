"""The three market-data clients (Hmtape, Ovtape, Eqtape) alike against what a
faulty or hostile service may send, over real sockets: a frame full of
unreadable items, answers nobody asked for, number fields that hold no
number, and a script's query time-out that is no number."""
import types

import pytest

import hmtape_env
import ovtape_env
import tape_env
from broker import securities as sec
from broker.futures import FHEAD_QUERY, HEAD_QUERY, foreign_content, item, trade_fields, trade_part
from broker.tcp import eqtape_frame, quote_frame
from events import Events
from tape_env import wait_until
from velmora.quote.eqtape import Eqtape

FAILURE = "wirelink_on_message -Exception "
REPORTED_PER_FRAME = 3   # failures of one frame reported whole; the rest counted in one line
UNASKED_KEPT = 8         # answers kept while no query waits


class HmtapeCase:
    log = "hmtape.txt"
    query_label = "query_tickdatatrade"

    def __init__(self, request, events):
        self.service = request.getfixturevalue("futures_service")
        self.client = tape_env.start_connected(hmtape_env.make_client(events, self.service), self.service,
                                               events)
        self.queue = self.client.i020_queue

    def listen(self, callback):
        self.client.on_tick_data_trade = callback

    @staticmethod
    def name_of(record):
        return record.commodityid

    def good(self, name):
        return item("21", trade_fields(name))

    def priced(self, name, price):
        return item("21", trade_fields(name, price=price))

    def unreadable(self):
        return "21short@1"

    def push(self, items):
        self.service.latest.send_raw(self.service.push_frame(*items))

    def answer_unasked(self, name):
        self.service.latest.send_raw(quote_frame(HEAD_QUERY, item("21", trade_fields(name)).encode()))
        self.service.latest.send_raw(quote_frame(HEAD_QUERY, b"21"))

    def query(self, name):
        self.service.set_quote("20", name, trade_fields(name))
        return self.client.query_tick_data_trade(name)


def contract(name):
    return ("CME", name, "202509", "F", "")


class OvtapeCase(HmtapeCase):
    log = "ovtape.txt"

    def __init__(self, request, events):
        self.service = request.getfixturevalue("futures_service")
        self.client = tape_env.start_connected(ovtape_env.make_client(events, self.service), self.service,
                                               events)
        self.queue = self.client.tickdatatrade_queue

    @staticmethod
    def name_of(record):
        return record.symbol

    def good(self, name):
        return "PT" + foreign_content(contract(name), trade_part())

    def priced(self, name, price):
        return "PT" + foreign_content(contract(name), trade_part(price=price))

    def unreadable(self):
        return "PTCME\x01NQ"  # a contract of two fields

    def push(self, items):
        self.service.push_foreign_raw(("0|" + "|".join(items)).encode())

    def answer_unasked(self, name):
        content = "0|PT" + foreign_content(contract(name), trade_part())
        self.service.latest.send_raw(quote_frame(FHEAD_QUERY, content.encode()))
        self.service.latest.send_raw(quote_frame(FHEAD_QUERY, b"0|PT0"))

    def query(self, name):
        self.service.set_foreign_quote(contract(name), trade_part())
        exchange, symbol, ym, cp, strike = contract(name)
        return self.client.query_tick_data_trade(exchange, symbol, ym, strike, cp)


class EqtapeCase(HmtapeCase):
    log = "eqtape.txt"
    query_label = "query_tick_data"

    def __init__(self, request, events):
        self.service = request.getfixturevalue("securities_service")
        self.client = Eqtape()
        tape_env.wire(self.client, events, types.SimpleNamespace(
            userid="U1234", intervalSeconds=60, auth_eqtape=True, eqtape_default_serverip="127.0.0.1",
            eqtape_default_serverport=self.service.port, eqtape_server_list={}, ca_password=None,
            technical_analysis_token=None))
        self.client.timeoutinterval = 2
        self.client.start()
        events.wait("connected")
        self.service.wait_connection()
        self.service.latest.wait_frames(1)
        self.queue = self.client.tick_data_queue

    def listen(self, callback):
        self.client.on_tick_data = callback

    @staticmethod
    def name_of(record):
        return record.stock_code

    def good(self, name):
        return sec.record_text(sec.DATA06, sec.sample_fields(sec.DATA06, name))

    def priced(self, name, price):
        fields = sec.sample_fields(sec.DATA06, name)
        fields[5] = str(price)
        return sec.record_text(sec.DATA06, fields)

    def unreadable(self):
        return "6\x01x"

    def push(self, items):
        self.service.latest.send_raw(eqtape_frame(sec.HEAD_REAL, "|".join(items).encode("big5")))

    def answer_unasked(self, name):
        self.service.latest.send_raw(sec.reply_frame((sec.DATA06, sec.sample_fields(sec.DATA06, name))))

    def query(self, name):
        return self.client.query_tick_data(name)


CASES = {"hmtape": HmtapeCase, "ovtape": OvtapeCase, "eqtape": EqtapeCase}


@pytest.fixture(params=sorted(CASES))
def tape(request, workdir):
    events = Events()
    case = CASES[request.param](request, events)
    case.events = events
    case.workdir = workdir
    yield case
    case.client.close()


def failure_lines(case):
    return [line for line in tape_env.log_lines(case.workdir, case.log) if line.startswith(FAILURE)]


def deliver_and_record(case):
    got = []
    case.listen(lambda record: got.append(case.name_of(record)))
    return got


def test_a_frame_of_bad_items_gives_a_few_reports_and_every_good_item(tape):
    got = deliver_and_record(tape)
    bad = [tape.unreadable(), tape.priced("BAD", "nan")]
    # About 60 KB of bad items in two runs between three good ones.
    run = bad * (30000 // sum(len(text) + 1 for text in bad))
    tape.push([tape.good("G1")] + run + [tape.good("G2")] + run + [tape.good("G3")])
    errors = tape.events.wait("error", REPORTED_PER_FRAME + 1)
    assert got == ["G1", "G2", "G3"]
    failures = 2 * len(run)
    assert errors[:REPORTED_PER_FRAME] == [errors[0], errors[1], errors[0]]
    assert all(e.startswith(FAILURE) and "more failures" not in e for e in errors[:REPORTED_PER_FRAME])
    assert errors[REPORTED_PER_FRAME:] == [f"{FAILURE}{failures - REPORTED_PER_FRAME} more failures in this frame"]
    # The count starts afresh with every frame; nothing more comes of the first one.
    tape.push([tape.unreadable(), tape.good("G4")])
    wait_until(lambda: got[-1:] == ["G4"])
    assert len(tape.events.wait("error", REPORTED_PER_FRAME + 2)) == REPORTED_PER_FRAME + 2
    assert failure_lines(tape) == tape.events.of("error")


@pytest.mark.parametrize("price", ["abc", "nan", "NaN", "inf", "-inf", "1e999", "12x"])
def test_a_price_that_is_no_number_is_reported_and_never_delivered(tape, price):
    got = []
    tape.listen(got.append)
    tape.push([tape.good("G1"), tape.priced("BAD", price), tape.good("G2")])
    errors = tape.events.wait("error")
    wait_until(lambda: len(got) == 2)
    assert [tape.name_of(record) for record in got] == ["G1", "G2"]
    assert len(errors) == 1 and errors[0].startswith(FAILURE)
    assert failure_lines(tape) == errors


def test_answers_nobody_asked_for_are_bounded_and_a_query_gets_its_own(tape):
    got = deliver_and_record(tape)
    for n in range(40):
        tape.answer_unasked(f"A{n}")
    # Frames are handled in order: once this push arrived, every answer did.
    tape.push([tape.good("MARK")])
    wait_until(lambda: got == ["MARK"])
    assert tape.queue.qsize() == UNASKED_KEPT
    assert [tape.name_of(answer) for answer in list(tape.queue.queue)] == [f"A{n}" for n in range(32, 40)]
    response = tape.query("OWN")
    assert response.ok and tape.name_of(response.data) == "OWN"
    assert tape.events.of("error") == []


@pytest.mark.parametrize("timeout, kind, message", [
    ("30", TypeError, "timeoutinterval must be a number of seconds, not str"),
    (None, TypeError, "timeoutinterval must be a number of seconds, not NoneType"),
    ([1], TypeError, "timeoutinterval must be a number of seconds, not list"),
    (-1, ValueError, "timeoutinterval must be a finite, non-negative number of seconds, not -1"),
    (float("nan"), ValueError, "timeoutinterval must be a finite, non-negative number of seconds, not nan"),
    (float("inf"), ValueError, "timeoutinterval must be a finite, non-negative number of seconds, not inf"),
])
def test_a_query_time_out_that_is_no_number_fails_the_query_plainly(tape, timeout, kind, message):
    tape.client.timeoutinterval = timeout
    response = tape.query("Q")
    assert (response.ok, str(response.error), response.data) == (False, message, None)
    if not isinstance(response.error, str):  # Ovtape hands the error itself back
        assert type(response.error) is kind
    assert tape.events.of("error") == [f"{tape.query_label} -Exception {message}"]
    tape.client.timeoutinterval = 2.0
    assert tape.query("Q").ok
