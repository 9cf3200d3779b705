"""Every native shortcut (a record filled without its constructor, a method
called without a lookup, a name read without the lookup) is taken only while
what it skips is as the package made it. Each case here runs the same thing
twice, once as the package stands and once with one thing replaced the way a
script replaces it, and compares what the script sees: the frames the
simulated broker received, the records and their types, the trace printed.

Replacements covered elsewhere and not repeated here: a subclassed client and
its module's names (test_client_subclasses.py); the limiter's `builtins.print`,
`sys.stdout` and `onTracem` (test_limiter.py); the order client's limiter,
report records and order indexes replaced (test_order_clients.py); the
repr behind log lines (test_log_snapshot.py)."""
import dataclasses
import sys
import types
from dataclasses import dataclass
from typing import Callable

import pytest

import hmdeal_env
import hmtape_env
import ovdeal_env
import ovtape_env
import tape_env
from tape_env import futures  # noqa: F401  (fixture)
from broker import securities as sec
from broker.futures import bid_part, book_fields, contract_part, trade_fields, trade_part
from events import Events
from velmora.core import limiter as limiter_module
from velmora.core.common import Common
from velmora.quote import eqrecs, hmrecs, ovrecs
from velmora.quote import eqtape as eqtape_module
from velmora.quote import hmtape as hmtape_module
from velmora.quote import ovtape as ovtape_module
from velmora.quote.eqtape import Eqtape
from velmora.trade import hmrecs as hm_trade_records
from velmora.trade import ovrecs as ov_trade_records
from velmora.trade.hmrules import Hmrules
from velmora.trade.ovrules import Ovrules

from hmdeal_env import ACTNO, wait_until
from test_order_clients import SIDES, Session


# ---- order_send: its number through getseq, its body through convert_to_bytes ---------------------


@dataclass
class Logic:
    """One order logic class, its request and its order client's side."""
    rules: type
    request: Callable     # a filled request record of the logic
    new_order: Callable   # the script's order for the client
    env: types.ModuleType  # the client's test set-up
    client: str
    records: types.ModuleType  # the module of its order records
    order_record: str
    report_record: str  # the logic's record of an order report


def domestic_request():
    send = Hmrules.Send200()
    for name, value in dict(exectype="0", brokerid="F000000", investoracno=ACTNO, productid="TXFA5", bs="B",
                            ordertype="L", price=22500.0, orderqty=2, ordercondition="R", note="n0").items():
        setattr(send, name, value)
    return send


def foreign_request():
    send = Ovrules.Send210()
    for name, value in dict(exectype="0", brokerid="F000000", investoracno=ACTNO, exchange="CME", symbol="ES",
                            maturitymonthyear="202512", putorcall="F", bs="B", ordertype="L", price=12.5,
                            orderqty=2, ordercondition="R", note="n0").items():
        setattr(send, name, value)
    return send


LOGICS = {
    "hmrules": Logic(Hmrules, domestic_request, hmdeal_env.new_order, hmdeal_env, "hmdeal", hm_trade_records,
                     "DOrderReply", "Response300"),
    "ovrules": Logic(Ovrules, foreign_request, ovdeal_env.new_order, ovdeal_env, "ovdeal", ov_trade_records,
                     "FOrderReply", "Response310"),
}


def renumbered(seq):
    """The number a replaced getseq hands out: the same width, another first digit."""
    return "7" + seq[1:]


def with_note(body, note):
    return body.replace(b"\x01n0\x01", b"\x01" + note.encode() + b"\x01")


def subclass_numbering(logic):
    class Numbering(logic.rules):
        def getseq(self):
            return renumbered(super().getseq())
    return Numbering()


def subclass_body(logic):
    class Body(logic.rules):
        def convert_to_bytes(self, obj):
            return with_note(super().convert_to_bytes(obj), "n1")
    return Body()


def instance_numbering(logic):
    rules = logic.rules()
    plain = rules.getseq
    rules.getseq = lambda: renumbered(plain())
    return rules


def frame_parts(plain):
    """(sequence number, body) of a plain order frame."""
    return plain[10:20].decode().strip(), plain[50:-1]


# What the script sees of order_send: the number it returns, the number and
# the body in the frame, and the pending record filed under that number.
DIRECT_CASES = [
    ("subclass getseq", subclass_numbering, lambda seq: renumbered(seq), "n0"),
    ("instance getseq", instance_numbering, lambda seq: renumbered(seq), "n0"),
    ("subclass convert_to_bytes", subclass_body, lambda seq: seq, "n1"),
]


@pytest.mark.parametrize("logic", LOGICS.values(), ids=LOGICS.keys())
@pytest.mark.parametrize("case, make, number, note", DIRECT_CASES, ids=[c[0] for c in DIRECT_CASES])
def test_order_send_draws_through_the_methods_a_script_replaced(logic, case, make, number, note):
    plain_rules = logic.rules()
    seq, frame, plain = plain_rules.order_send(logic.request())
    assert (seq, frame_parts(plain)[0]) == ("0001", "0001")
    assert b"\x01n0\x01" in frame_parts(plain)[1]

    rules = make(logic)
    got_seq, _, got_plain = rules.order_send(logic.request())
    got_number, got_body = frame_parts(got_plain)
    assert (got_seq, got_number) == (number("0001"), number("0001"))
    assert got_body == with_note(frame_parts(plain)[1], note)
    assert list(rules._SeqData) == [got_seq]


def patch_class_getseq(logic, client, monkeypatch):
    plain = logic.rules.getseq
    monkeypatch.setattr(logic.rules, "getseq", lambda self: renumbered(plain(self)))


def replace_logic(make):
    def replace(logic, client, monkeypatch):
        replacement = make(logic)
        replacement.set_beginseq(client._replylogic._beginseq)
        client._replylogic = replacement
    return replace


# The order client, whose own shortcut (no request record made while the
# logic's order_send is the package's) must also see what order_send uses.
CLIENT_CASES = [
    ("getseq patched on the class", patch_class_getseq, True, "n0"),
    ("a subclass's getseq", replace_logic(subclass_numbering), True, "n0"),
    ("a subclass's convert_to_bytes", replace_logic(subclass_body), False, "n1"),
]


@pytest.fixture(params=sorted(LOGICS))
def session(request, workdir, api, order_service):
    api.order_book = order_service
    made = Session(SIDES[LOGICS[request.param].client], api, order_service)
    made.logic = LOGICS[request.param]
    yield made
    for facade in made.facades:
        facade.logout()


@pytest.mark.parametrize("case, replace, renumbers, note", CLIENT_CASES, ids=[c[0] for c in CLIENT_CASES])
def test_the_order_client_sends_what_the_replaced_methods_make(session, monkeypatch, case, replace, renumbers,
                                                               note):
    logic = session.logic
    _, client, recorder = session.login()
    plain = client.order(logic.new_order(note="n0"))
    assert plain.issend, recorder.errors
    replace(logic, client, monkeypatch)
    replaced = client.order(logic.new_order(note="n0"))
    assert replaced.issend, recorder.errors
    first, second = session.service.wait_requests(2)[-2:]
    assert (first.seq, first.note) == (plain.seq, "n0")
    assert (second.seq, second.note) == (replaced.seq, note)
    assert (plain.seq[0], replaced.seq[0] == "7") == ("1", renumbers)
    assert type(client._replylogic._SeqData[replaced.seq]) is getattr(logic.records, logic.order_record)


def recording_setattr(cls, monkeypatch):
    """A __setattr__ put on `cls` that notes each name it stores."""
    stored = []

    def __setattr__(self, name, value):
        stored.append(name)
        object.__setattr__(self, name, value)
    monkeypatch.setattr(cls, "__setattr__", __setattr__, raising=False)
    return stored


def booked(logic):
    """The pending record order_send files for a new order, without its times."""
    rules = logic.rules()
    record = rules._SeqData[rules.order_send(logic.request())[0]]
    return {name: value for name, value in vars(record).items() if name not in ("ordertime", "mdate")}


@pytest.mark.parametrize("logic", LOGICS.values(), ids=LOGICS.keys())
def test_records_of_a_class_with_its_own_setattr_store_through_it(logic, monkeypatch):
    plain = booked(logic)
    stored = recording_setattr(getattr(logic.records, logic.order_record), monkeypatch)
    assert booked(logic) == plain
    assert {"seq", "orderqty", "rawstatus"} <= set(stored)


def test_report_records_of_a_class_with_its_own_setattr_store_through_it(session, monkeypatch):
    logic = session.logic
    _, client, recorder = session.login()
    stored = recording_setattr(getattr(logic.rules, logic.report_record), monkeypatch)
    response = client.order(logic.new_order())
    recorder.wait(lambda: recorder.replies and recorder.replies[-1].orderno)
    assert response.issend and recorder.replies[-1] is client._replylogic._SeqData[response.seq]
    assert "orderno" in stored


# ---- pushed and queried quote records: the class a script put in place -------------------------


def marking_init(cls, monkeypatch):
    """The record class's constructor, patched to mark what it makes."""
    original = cls.__init__

    def patched(self, *args, **kwargs):
        original(self, *args, **kwargs)
        self.made_by_patch = True
    monkeypatch.setattr(cls, "__init__", patched)
    return cls


def subclass_in_module(module, cls, monkeypatch):
    mine = type("Mine" + cls.__name__, (cls,), {})
    monkeypatch.setattr(module, cls.__name__, mine)
    return mine


@pytest.fixture
def opened():
    """Closes every client a test opened."""
    made = []
    yield made.append
    for client in made:
        client.close()


def started_tape(client, futures, events, settings):
    """The client started and connected; the service's connection to it."""
    earlier = len(futures.connections)
    tape_env.start_connected(tape_env.wire(client, events, settings), futures, events)
    return futures.wait_connection(earlier + 1)


def domestic_push(futures, events, opened, cls, callback):
    client = hmtape_module.Hmtape()
    opened(client)
    connection = started_tape(client, futures, events, hmtape_env.settings(futures))
    setattr(client, callback, events.recorder("push"))
    client.subscribe_trade_bid_offer("TXFA5")
    code = "80" if cls is hmrecs.DTickDataBidOffer else "20"
    wait_until(lambda: (code, "TXFA5") in futures.registered(connection))
    fields = book_fields("TXFA5") if code == "80" else trade_fields("TXFA5")
    assert futures.push(code, "TXFA5", fields) == 1
    return events.wait("push")[-1]


def foreign_push(futures, events, opened, cls, callback):
    client = ovtape_module.Ovtape()
    opened(client)
    connection = started_tape(client, futures, events, ovtape_env.settings(futures))
    setattr(client, callback, events.recorder("push"))
    gc = ("CMX", "GC", "202512", "C", "3400")
    assert client.subscribe(*gc) == (True, "")
    wait_until(lambda: gc in futures.foreign_registered(connection))
    assert futures.push_foreign(gc, trade_part(price=7.5), bid_part(7.0)) == 1
    return events.wait("push")[-1]


def securities_push(service, events, opened, cls, callback):
    client = Eqtape()
    client.on_error = events.recorder("error")
    client.on_connected = events.recorder("connected")
    setattr(client, callback, events.recorder("push"))
    client._usersettings = types.SimpleNamespace(
        userid="U1234", intervalSeconds=60, auth_eqtape=True, eqtape_default_serverip="127.0.0.1",
        eqtape_default_serverport=service.port, eqtape_server_list={}, ca_password=None,
        technical_analysis_token=None)
    earlier = len(service.connections)
    client.start()
    opened(client)
    events.wait("connected")
    assert client.sub_stock("2330") == (True, "")
    service.wait_connection(earlier + 1).wait_frames(3, head=sec.REG_ITEM)
    code = 1 if cls is eqrecs.BaseData else 6
    assert service.push(code, "2330") == 1
    return events.wait("push")[-1]


@dataclass
class Push:
    module: types.ModuleType  # the client's module, whose name for the record is replaced
    record: type
    callback: str
    service: str              # the fixture of the simulated service
    push: Callable


PUSHES = {
    "hmtape trade": Push(hmtape_module, hmrecs.DTickDataTrade, "on_tick_data_trade", "futures", domestic_push),
    "hmtape book": Push(hmtape_module, hmrecs.DTickDataBidOffer, "on_tick_data_bid_offer", "futures",
                        domestic_push),
    "ovtape trade": Push(ovtape_module, ovrecs.FTickDataTrade, "on_tick_data_trade", "futures", foreign_push),
    "ovtape bid": Push(ovtape_module, ovrecs.FTickDataBid, "on_tick_data_bid", "futures", foreign_push),
    "eqtape tick": Push(eqtape_module, eqrecs.TickData, "on_tick_data", "securities_service", securities_push),
    "eqtape base": Push(eqtape_module, eqrecs.BaseData, "on_base_data", "securities_service", securities_push),
}


def fields_of(record):
    return {f.name: getattr(record, f.name) for f in dataclasses.fields(record)}


def pushed(request, push):
    """The record that one push of `push`'s kind gives its callback, on a client of its own."""
    clients = []
    try:
        return push.push(request.getfixturevalue(push.service), Events(), clients.append, push.record,
                         push.callback)
    finally:
        for client in clients:
            client.close()


@pytest.mark.parametrize("push", PUSHES.values(), ids=PUSHES.keys())
def test_pushed_records_are_made_by_the_class_a_script_put_in_place(request, workdir, monkeypatch, push):
    plain = pushed(request, push)
    assert type(plain) is push.record and not hasattr(plain, "made_by_patch")

    mine = subclass_in_module(push.module, push.record, monkeypatch)
    replaced = pushed(request, push)
    assert type(replaced) is mine and fields_of(replaced) == fields_of(plain)
    monkeypatch.undo()

    marking_init(push.record, monkeypatch)
    patched = pushed(request, push)
    assert type(patched) is push.record and patched.made_by_patch is True
    assert fields_of(patched) == fields_of(plain)


def test_the_contract_record_a_script_put_in_place_is_the_one_read(request, workdir, monkeypatch):
    push = PUSHES["ovtape trade"]
    plain = pushed(request, push)

    class Scaled(ovrecs.FContract):
        def __init__(self, *fields):
            super().__init__(*fields)
            self.display_multiply = "10"
    monkeypatch.setattr(ovtape_module, "FContract", Scaled)
    replaced = pushed(request, push)
    assert (plain.display_multiply, replaced.display_multiply) == (1.0, 10.0)


def test_query_replies_are_made_by_the_class_a_script_put_in_place(workdir, futures, opened, monkeypatch):
    client = hmtape_module.Hmtape()
    opened(client)
    started_tape(client, futures, Events(), hmtape_env.settings(futures))
    futures.set_quote("20", "TXFA5", trade_fields("TXFA5"))
    plain = client.query_tick_data_trade("TXFA5").data
    mine = subclass_in_module(hmtape_module, hmrecs.DTickDataTrade, monkeypatch)
    replaced = client.query_tick_data_trade("TXFA5").data
    assert (type(plain), type(replaced)) == (hmrecs.DTickDataTrade, mine)
    assert fields_of(replaced) == fields_of(plain)


# ---- Common's parsers: a replacement reaches every record's number fields --------------------------


def doubling_parsers(monkeypatch):
    """Common.parse_float and parse_number replaced on the class, as a script
    would: each answers twice what the package's own does."""
    for name in ("parse_float", "parse_number"):
        original = getattr(Common, name)
        monkeypatch.setattr(Common, name, lambda value, original=original: 2 * original(value))


def numbers_of(record):
    return {name: value for name, value in fields_of(record).items()
            if type(value) in (int, float) and name != "display_denominator"}


def test_a_fill_reads_its_numbers_by_the_parsers_a_script_put_in_place(session, monkeypatch):
    _, client, recorder = session.login()
    record, order = session.acknowledged_order(client, recorder, qty=3)
    doubling_parsers(monkeypatch)
    session.service.latest.push(session.side.fill_frame(session.service, order, 1))
    recorder.wait(lambda: recorder.matches)
    assert recorder.matches[-1].matchqty == 2  # the service's one lot, read by the doubling parser


FUTURES_PUSHES = {name: push for name, push in PUSHES.items() if push.service == "futures"}


@pytest.mark.parametrize("push", FUTURES_PUSHES.values(), ids=FUTURES_PUSHES.keys())
def test_pushed_records_read_their_numbers_by_the_parsers_a_script_put_in_place(request, workdir, monkeypatch,
                                                                                push):
    plain = pushed(request, push)
    doubling_parsers(monkeypatch)
    replaced = pushed(request, push)
    numbers = numbers_of(plain)
    assert numbers and numbers_of(replaced) == {name: 2 * value for name, value in numbers.items()}
    monkeypatch.undo()
    assert fields_of(pushed(request, push)) == fields_of(plain)


# ---- the limiter's trace: the module's own `print` before the builtin -------------------------------


def test_the_trace_goes_to_a_print_set_on_the_limiters_module(monkeypatch, capsys):
    monkeypatch.setattr(limiter_module, "time", types.SimpleNamespace(time=lambda: 1.0))
    limiter_module.Limiter(2, 1000).check_count_by_minute()
    assert capsys.readouterr().out == "ms : 0 count = 1\n"

    printed = []
    monkeypatch.setattr(limiter_module, "print", lambda *args: printed.append(args), raising=False)
    limiter = limiter_module.Limiter(2, 1000)
    limiter.check_count_by_minute()
    limiter.onTracem("by hand")
    assert printed == [("ms : 0 count = 1",), ("by hand",)] and capsys.readouterr().out == ""

    monkeypatch.delattr(limiter_module, "print")
    limiter_module.Limiter(2, 1000).check_count_by_minute()
    assert capsys.readouterr().out == "ms : 0 count = 1\n"
