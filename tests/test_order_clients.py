"""What both order clients do alike when the service or the script gives them
something out of the ordinary: the sequence prefix of a confirmation, one
record per order across reloads and logins, script callbacks that raise,
and order values that cannot be numbers on the wire."""
import gc
import math
import sys
import types
from dataclasses import dataclass
from decimal import Decimal
from fractions import Fraction
from typing import Callable

import pytest

import velmora.velmora as facade_module
from velmora.trade.hmrecs import DReplaceObject
from velmora.trade.ovrecs import FReplaceObject

import hmdeal_env
import ovdeal_env
from facade_env import PASSWORD
from hmdeal_env import ACCOUNTS, ACTNO, SIGNID, Recorder, wait_until


@dataclass
class Side:
    """One order client and the simulated service's side that answers it."""
    name: str
    other: str
    new_order: Callable
    replace_class: type
    book: str           # the service's order book attribute
    fill: str           # the service's fill frame builder
    extra_prices: tuple  # price fields of a new order beyond `price`

    def replace(self, replacetype, orderno, **values):
        values = dict(dict(actno=ACTNO, ordertype="L", price=0.0, orderqty=0, ordercondition="R", note="r"),
                      **values)
        return self.replace_class(replacetype=replacetype, orderno=orderno, **values)

    def order_of(self, service, orderno):
        return getattr(service, self.book)[orderno]

    def fill_frame(self, service, order, qty, **options):
        return getattr(service, self.fill)(order, qty, **options)


SIDES = {
    "hmdeal": Side("hmdeal", "ovdeal", hmdeal_env.new_order, DReplaceObject, "orders", "fill_frame", ()),
    "ovdeal": Side("ovdeal", "hmdeal", ovdeal_env.new_order, FReplaceObject, "ov_orders", "ov_fill_frame",
                   ("stopprice",)),
}


class Session:
    def __init__(self, side, api, service):
        self.side, self.api, self.service = side, api, service
        self.facades = []

    def login(self, facade=None, **settings):
        """Logs a facade in (a new one, or `facade` again); returns (facade,
        client, recorder) with the client connected and subscribed."""
        if facade is None:
            self.api.set_service(self.side.name, *self.service.address)
            settings.setdefault("auth_" + self.side.other, False)
            self.api.add_user("u1", PASSWORD, signid=SIGNID, accounts=ACCOUNTS, **settings)
            facade = facade_module.Velmora()
            self.facades.append(facade)
        recorder = Recorder()
        facade.on_error = recorder.errors.append
        subscribed = len(self.service.subscriptions)
        result = facade.login(self.api.url, "u1", PASSWORD, "user.p12", "ca-secret-5678")
        assert result.ok, result
        client = getattr(facade, self.side.name)
        recorder.attach(client)
        wait_until(lambda: client._wirelink.connected)
        self.service.wait_subscriptions(subscribed + len(ACCOUNTS))
        return facade, client, recorder

    def acknowledged_order(self, client, seen, qty=3):
        """Places an order and waits for its acknowledgement: (record, the
        service's order)."""
        response = client.order(self.side.new_order(qty=qty))
        assert response.issend, response
        seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
        record = seen.replies[-1]
        assert record is client._replylogic._SeqData[response.seq]
        return record, self.side.order_of(self.service, record.orderno)


@pytest.fixture(params=sorted(SIDES))
def session(request, workdir, api, order_service):
    api.order_book = order_service
    made = Session(SIDES[request.param], api, order_service)
    yield made
    for facade in made.facades:
        facade.logout()


def prefix_errors(seen):
    return [text for text in seen.errors if "sequence prefix" in text]


# ---- the sequence prefix of a connection confirmation ----------------------------------


@pytest.mark.parametrize("field, prefix, reported", [
    (b"54321\xff\xfe\x80ab", "54321", False),   # bytes after the fifth are not the prefix's business
    (b"54321", "54321", False),
    (b"AB001", "AB001", False),                  # letters are a prefix like any other
    (b"P0001", "P0001", False),
    (b"123  ", "123", False),                    # trimmed of its blanks
    (b"\xe5\x8f\xb0AB", "\u53f0AB", False),      # any UTF-8 of five bytes
    (b"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "", True),  # five characters, ten bytes: cut in the fifth
    (b"12\xff45", "", True),
    (b"     ", "", False),                       # blanks: nothing new, numbering goes on
])
def test_the_prefix_is_the_first_five_bytes_as_utf8(session, field, prefix, reported):
    session.service.seq_prefix = field
    _, client, seen = session.login()
    subscriptions = session.service.subscriptions
    assert [s.seq for s in subscriptions] == [prefix + "0001", prefix + "0002"]
    response = client.order(session.side.new_order())
    assert (response.issend, response.seq) == (True, prefix + "0003"), response
    assert len(response.seq.encode()) <= 10
    # The service's reports for it find the order booked under that number.
    seen.wait(lambda: seen.replies and seen.replies[-1].orderno)
    assert seen.replies[-1] is client._replylogic._SeqData[response.seq]
    if reported:
        wait_until(lambda: prefix_errors(seen))
        text, = prefix_errors(seen)
        assert text.endswith("wirelink_on_message -Exception sequence prefix " + repr(field[:5])
                              + " is not UTF-8; numbering goes on from the previous prefix")
    else:
        assert prefix_errors(seen) == []


def reconnect_with_prefix(session, client, field):
    """Drops the live connection; the next one is confirmed with `field`.
    Returns the sequence numbers of the new subscriptions."""
    count = len(session.service.subscriptions)
    client._wirelink.reconnect_interval = 0.1
    session.service.seq_prefix = field
    session.service.latest.close()
    session.service.wait_subscriptions(count + 2)
    wait_until(lambda: client._wirelink.connected)
    return [s.seq for s in session.service.subscriptions[count:]]


def test_a_bad_prefix_on_reconnection_keeps_numbering_on(session):
    _, client, seen = session.login()
    old = session.service.latest.seq_prefix.decode()
    used = {s.seq for s in session.service.subscriptions} | {client.order(session.side.new_order()).seq}
    again = reconnect_with_prefix(session, client, b"9x\xff99")
    assert again == [old + "0004", old + "0005"]
    assert not used & set(again)
    wait_until(lambda: prefix_errors(seen))


def test_a_prefix_with_letters_across_reconnections(session):
    session.service.seq_prefix = b"AB001"
    _, client, seen = session.login()
    logic = client._replylogic

    def acknowledged(seq):
        assert client.order(session.side.new_order()).seq == seq
        wait_until(lambda: logic._SeqData[seq].orderno)
        return logic._SeqData[seq]

    first = acknowledged("AB0010003")
    # The same prefix again goes on with its series; a new one starts at 0001.
    assert reconnect_with_prefix(session, client, b"AB001") == ["AB0010004", "AB0010005"]
    acknowledged("AB0010006")
    assert reconnect_with_prefix(session, client, b"CD002") == ["CD0020001", "CD0020002"]
    second = acknowledged("CD0020003")
    assert first is not second and first.orderno != second.orderno
    assert prefix_errors(seen) == []


# ---- one record per order -----------------------------------------------------------------


@pytest.mark.parametrize("how", ["reload", "login again"])
def test_a_reloaded_order_keeps_the_record_the_script_holds(session, how):
    facade, client, seen = session.login()
    record, order = session.acknowledged_order(client, seen)
    # The price was changed elsewhere meanwhile: the reload brings it in.
    price = "22600" if session.side.name == "hmdeal" else "6100.5"
    if session.side.name == "hmdeal":
        order.price = price
    else:
        order.terms["price"] = price
    if how == "reload":
        assert client.reload_working_orders() == 1
    else:
        facade.logout()
        facade, client, seen = session.login(facade)
    logic = client._replylogic
    assert logic._ordernoData[record.orderno] is record
    assert logic._NetWorkidIndex[order.networkid] is record
    assert record.price == float(price) and record.orderqty == 3

    # A fill (found by its sequence number) and a change (by order number)
    # act on the one record.
    session.service.latest.push(session.side.fill_frame(session.service, order, 1, seq=record.seq))
    seen.wait(lambda: seen.matches)
    assert seen.replies[-1] is record and record.matchqty == 1
    response = client.replace_order(session.side.replace("5", record.orderno, orderqty=1))
    assert response.issend, response
    seen.wait(lambda: record.delqty == 1)
    assert seen.replies[-1] is record
    assert (record.matchqty, record.delqty, record.nomatchqty) == (1, 1, 1)
    assert [e for e in seen.errors if "Exception" in e] == []


def test_a_reload_does_not_take_back_lots_the_record_already_shows(session):
    _, client, seen = session.login()
    record, order = session.acknowledged_order(client, seen)
    session.service.latest.push(session.side.fill_frame(session.service, order, 1, seq=record.seq))
    seen.wait(lambda: seen.matches)
    order.filled -= 1  # the web service has not seen the fill yet
    assert client.reload_working_orders() == 1
    assert client._replylogic._ordernoData[record.orderno] is record
    assert (record.matchqty, record.nomatchqty) == (1, 2)


def test_a_reload_that_fails_keeps_the_orders_it_knew(session):
    _, client, seen = session.login()
    record, order = session.acknowledged_order(client, seen)
    replies = session.api.order_replies if session.side.name == "hmdeal" else session.api.foreign_order_replies
    replies.append(dict(order.history_row(), orderno="Z1", networkid="", price="abc"))
    seen.errors.clear()
    assert client.reload_working_orders() == 0
    assert seen.errors == ["reload_working_orders - Exception not a number: 'abc'"]
    assert client._replylogic._ordernoData[record.orderno] is record


# ---- script callbacks that raise ------------------------------------------------------------


def test_on_match_follows_a_raising_on_reply(session):
    _, client, seen = session.login()
    record, order = session.acknowledged_order(client, seen)

    def failing_reply(reply):
        raise RuntimeError("script bug")
    client.on_reply = failing_reply
    session.service.latest.push(session.side.fill_frame(session.service, order, 2, seq=record.seq))
    seen.wait(lambda: seen.matches)
    assert seen.matches[0].matchqty == 2
    assert seen.errors == ["wirelink_on_message -Exception script bug"]

    client.on_match = failing_reply
    seen.errors.clear()
    session.service.latest.push(session.side.fill_frame(session.service, order, 1, seq=record.seq))
    wait_until(lambda: len(seen.errors) == 2)
    assert seen.errors == ["wirelink_on_message -Exception script bug"] * 2
    assert record.matchqty == 3


# ---- values that cannot be numbers on the wire -------------------------------------------------

NOT_PRICES = [math.nan, math.inf, -math.inf, None, True, False, 1 + 2j, b"1", [1], "abc", "", " 1", "1e400",
              "nan", "２１", Fraction(1, 3)]
class LooksLikeThree:
    def __str__(self):
        return "3"


# A quantity is booked and counted: a text of digits, or anything else that is
# no number but writes as one, would break every later report of the order.
NOT_QUANTITIES = [1.5, 2.0, None, "abc", "1.5", "", True, False, b"1", [1], math.nan, "3", " 3", LooksLikeThree()]


@pytest.mark.parametrize("field, value", [("price", v) for v in NOT_PRICES]
                         + [("orderqty", v) for v in NOT_QUANTITIES])
def test_a_value_that_is_no_number_is_refused_before_anything_is_sent(session, field, value):
    _, client, seen = session.login()
    response = client.order(session.side.new_order(note="n", **{field: value}))
    kind = "不是整數" if field == "orderqty" else "不是有限的實數"
    assert (response.issend, response.errorcode, response.errormsg, response.note) == (
        False, "MSG016", f"{field} {kind}", "n")
    assert seen.errors[-1].endswith(f"{field} {kind}")
    assert client._replylogic._SeqData == {} and session.service.requests == []


@pytest.mark.parametrize("price, qty", [(22500, 1), (-1.5, 0), ("21730", 2), (Decimal("6000.25"), 10**6),
                                        (22500, Decimal(3)), (22500, Fraction(4))])
def test_numbers_of_any_range_go_to_the_service(session, price, qty):
    _, client, seen = session.login()
    session.service.acknowledge = False
    response = client.order(session.side.new_order(price=price, qty=qty))
    assert response.issend, response
    sent = session.service.wait_requests(1)[0]
    assert (sent.price, sent.orderqty) == (str(price), str(qty))


def test_a_change_checks_only_the_values_it_sends(session):
    _, client, seen = session.login()
    record, _ = session.acknowledged_order(client, seen)
    side = session.side
    refused = [
        (side.replace("m", record.orderno, price=math.nan), "price 不是有限的實數"),
        (side.replace("5", record.orderno, orderqty=1.5), "orderqty 不是整數"),
        (side.replace("5", record.orderno, orderqty="1"), "orderqty 不是整數"),
    ]
    if side.extra_prices:
        refused.append((side.replace("4", record.orderno, stopprice=math.inf), "stopprice 不是有限的實數"))
    for request, text in refused:
        response = client.replace_order(request)
        assert (response.issend, response.errorcode, response.errormsg) == (False, "MSG016", text)
    assert len(session.service.requests) == 1
    # A cancel sends the stored terms: the script's price and quantity are not read.
    assert client.replace_order(side.replace("4", record.orderno, price=math.nan, orderqty=None)).issend


@pytest.mark.parametrize("session", ["ovdeal"], indirect=True)
@pytest.mark.parametrize("value", [math.nan, "x", True])
def test_a_foreign_stop_price_is_checked_too(session, value):
    _, client, _ = session.login()
    response = client.order(ovdeal_env.new_order(stopprice=value))
    assert (response.errorcode, response.errormsg) == ("MSG016", "stopprice 不是有限的實數")


def rules_of(client):
    return type(client._replylogic)


def sent_requests(client, monkeypatch):
    """The requests order entry hands to the order logic, in order."""
    seen = []
    logic = client._replylogic
    original = logic.order_send
    def keeping(request):
        seen.append(request)
        return original(request)
    monkeypatch.setattr(logic, "order_send", keeping, raising=False)
    return seen


def request_class(client):
    return next(v for k, v in vars(rules_of(client)).items() if k.startswith("Send"))


def test_the_request_is_what_its_class_and_the_assignments_make(session, monkeypatch):
    """Made in one step while the class is as declared; a constructor or a
    field setter a script puts on the class (also after the first order)
    runs as it would under `Send2x0()` and the assignments."""
    _, client, _ = session.login()
    seen = sent_requests(client, monkeypatch)
    cls = request_class(client)
    assert client.order(session.side.new_order(note="n")).issend
    request = seen[-1]
    assert type(request) is cls and list(vars(request)) == list(vars(cls()))
    assert request.odrsrc == "s" and request.loginid == "u1" and request.note == "n"
    monkeypatch.setattr(rules_of(client), "ODRSRC", "u")  # a constant as the logic class holds it now
    assert client.order(session.side.new_order(note="n")).issend
    assert seen[-1].odrsrc == "u"
    monkeypatch.setattr(rules_of(client), "ODRSRC", "s")

    original = cls.__init__
    def init(self):
        original(self)
        self.odrsrc = "t"
    monkeypatch.setattr(cls, "__init__", init)
    assert client.order(session.side.new_order(note="n")).issend
    assert seen[-1].odrsrc == "t" and seen[-1].loginid == "u1"
    monkeypatch.undo()
    seen = sent_requests(client, monkeypatch)

    notes = []
    monkeypatch.setattr(cls, "note", property(lambda self: "kept", lambda self, value: notes.append(value)),
                        raising=False)
    made = cls()
    made.note = "n"
    expected, notes[:] = list(notes), []
    assert client.order(session.side.new_order(note="n")).issend
    assert seen[-1].note == "kept" and notes == expected and notes[-1] == "n"


@pytest.mark.parametrize("note, tracked", [("n", False), (["n"], True), ((["n"],), True)])
def test_the_pending_record_is_held_by_the_collector_as_an_assignment_would_hold_it(session, note, tracked):
    """A record whose field holds a container is looked after by the
    collector (a cycle through it is freed); one of texts and numbers is not."""
    _, client, _ = session.login()
    session.service.acknowledge = False
    response = client.order(session.side.new_order(note=note))
    record = client._replylogic._SeqData[response.seq]
    assert record.note is note and gc.is_tracked(vars(record)) is tracked


@pytest.mark.parametrize("where", ["class", "subclass"])
def test_an_order_send_of_the_script_gets_the_request(session, monkeypatch, where):
    """An order_send a script puts on the logic's class, or on a subclass the
    logic becomes, is called with the request record; the service gets the
    same request as before it was put in place."""
    _, client, _ = session.login()
    session.service.acknowledge = False
    logic, cls, request_cls = client._replylogic, rules_of(client), request_class(client)
    assert client.order(session.side.new_order(note="n")).issend
    original = vars(cls)["order_send"].__get__(logic)
    seen = []
    def keeping(self, request):
        seen.append(request)
        return original(request)
    if where == "class":
        monkeypatch.setattr(cls, "order_send", keeping)
    else:
        monkeypatch.setattr(logic, "__class__", type("OwnRules", (cls,), {"order_send": keeping}))
    response = client.order(session.side.new_order(note="n"))
    assert response.issend and logic._SeqData[response.seq].note == "n"
    assert [type(request) for request in seen] == [request_cls] and seen[0].note == "n"
    first, second = session.service.wait_requests(2)
    assert first.seq != second.seq
    assert {k: v for k, v in vars(first).items() if k not in ("seq", "connection")} == \
        {k: v for k, v in vars(second).items() if k not in ("seq", "connection")}


def test_the_response_is_what_its_class_makes(session, monkeypatch):
    """The client module's response class as it stands at each order: its own
    constructor when a script gives it one, a replacement class when the
    module global is replaced after the first order."""
    _, client, _ = session.login()
    module = sys.modules[type(client).__module__]
    name = "DOrderResponse" if session.side.name == "hmdeal" else "FOrderResponse"
    cls = getattr(module, name)
    first = client.order(session.side.new_order(note="a"))
    assert type(first) is cls and first.issend and (first.errorcode, first.note) == ("", "a")
    assert list(vars(first)) == list(vars(cls()))

    original = cls.__init__
    def init(self, *args, **kw):
        original(self, *args, **kw)
        self.errormsg = "made"
    monkeypatch.setattr(cls, "__init__", init)
    assert client.order(session.side.new_order()).errormsg == "made"
    monkeypatch.undo()

    mine = type("MyResponse", (cls,), {})
    monkeypatch.setattr(module, name, mine)
    response = client.order(session.side.new_order(note="b"))
    assert type(response) is mine and response.issend and response.note == "b"
    monkeypatch.undo()
    assert type(client.order(session.side.new_order())) is cls


def test_a_client_module_replaced_in_sys_modules_is_the_one_read(session, monkeypatch):
    """The globals are those of the module that sys.modules holds at each order."""
    _, client, _ = session.login()
    module = sys.modules[type(client).__module__]
    name = "DOrderResponse" if session.side.name == "hmdeal" else "FOrderResponse"
    assert type(client.order(session.side.new_order())) is getattr(module, name)
    stand_in = types.ModuleType(module.__name__)
    stand_in.__dict__.update(vars(module))
    setattr(stand_in, name, type("StandInResponse", (getattr(module, name),), {}))
    monkeypatch.setitem(sys.modules, module.__name__, stand_in)
    assert type(client.order(session.side.new_order())) is getattr(stand_in, name)


def test_the_begin_line_shows_the_objects_own_text(session, workdir):
    """str() of the order object: its repr unless its class says otherwise."""
    from velmora.core import logger as logger_module
    _, client, _ = session.login()
    plain = session.side.new_order()
    shown = type("Shown", (type(plain),), {"__str__": lambda self: "my order"})(**vars(plain))
    for obj in (plain, shown):
        assert client.order(obj).issend
    client.logger.close()
    logger_module.flush()
    text = (workdir / "logs" / f"{session.side.name}.txt").read_text()
    assert f"] order {plain!r} begin\n" in text and "] order my order begin\n" in text


# ---- report records ----------------------------------------------------------------------------


def test_a_report_is_what_the_class_the_logic_holds_makes(session, monkeypatch):
    """Made in one step while the report class is as declared; a subclass a
    script puts in its place, or a constructor it puts on the class, runs as
    `Response3x0(fields)` would. A constant the script replaces is what the
    order record shows next."""
    _, client, seen = session.login()
    cls = rules_of(client)
    name = next(k for k in vars(cls) if k.startswith("Response3") and k.endswith("0"))
    declared = getattr(cls, name)
    logic = client._replylogic
    reports, orders = [], []
    parse_reply = logic.parse_reply
    def keeping(obj, seq):
        reports.append(obj)
        orders.append(parse_reply(obj, seq))
        return orders[-1]
    monkeypatch.setattr(logic, "parse_reply", keeping, raising=False)

    def acknowledged():
        count = len(reports)
        assert client.order(session.side.new_order()).issend
        wait_until(lambda: len(reports) > count)
        return reports[-1]

    report = acknowledged()
    assert type(report) is declared and list(vars(report)) == [k for k in declared.__annotations__]
    assert report.orderno and isinstance(report.orderqty, int) and isinstance(report.price, float)

    made = []
    class Own(declared):
        def __init__(self, data):
            made.append(len(data))
            super().__init__(data)
    monkeypatch.setattr(cls, name, Own)
    report = acknowledged()
    assert type(report) is Own and made

    monkeypatch.setattr(cls, name, declared)
    init = declared.__init__
    def own_init(self, data):
        init(self, data)
        self.note = "own"
    monkeypatch.setattr(declared, "__init__", own_init)
    report = acknowledged()
    assert type(report) is declared and report.note == "own"

    monkeypatch.setattr(cls, "ORDERED", "own ordered")  # the logic's constants are read at each use
    acknowledged()
    assert orders[-1].orderstatus == "own ordered"


@pytest.mark.parametrize("texts", [
    ["中文欄位", "", "A", "a b ", "臺灣期貨"],
    ["", "", "", "", ""],
])
def test_report_fields_are_the_body_decoded_then_split(session, monkeypatch, texts):
    """Fields of Chinese text, empty ones and single characters read as the
    Big5 body decoded whole and split; a body that is no Big5 fails with the
    codec's own message, positions counted in the whole body."""
    from broker.order import message_frame
    _, client, seen = session.login()
    cls = rules_of(client)
    declared = getattr(cls, next(k for k in vars(cls) if k.startswith("Response3") and k.endswith("0")))
    spec = sys.modules[type(client).__module__].ServiceSpec
    function = getattr(spec, "HMDEAL_RERLY" if session.side.name == "hmdeal" else "OVDEAL_RERLY").encode()
    logic = client._replylogic
    reports = []
    parse_reply = logic.parse_reply
    monkeypatch.setattr(logic, "parse_reply", lambda obj, seq: (reports.append(obj), parse_reply(obj, seq))[1],
                        raising=False)

    values = ["1"] * len(declared.__annotations__)
    values[:len(texts)] = texts
    text = "\x01".join(values) + "\x01"
    client._wirelink_on_message(message_frame(function, text.encode("big5")))
    assert len(reports) == 1
    assert vars(reports[0]) == vars(declared(text.split("\x01")))

    body = "\x01".join(values).encode("big5") + b"\x01\x81\x01"
    with pytest.raises(UnicodeDecodeError) as expected:
        body.decode("big5")
    client._wirelink_on_message(message_frame(function, body))
    assert len(reports) == 1
    assert seen.errors[-1] == f"wirelink_on_message -Exception {expected.value}"


def _big5_pairs():
    """Every two-byte character the big5 codec reads, a field of each lead byte."""
    fields = []
    for lead in range(0x81, 0xFF):
        pairs = (bytes([lead, trail]) for trail in range(0x40, 0xFF))
        fields.append(b"".join(pair for pair in pairs if _decodes(pair)))
    return b"\x01".join(fields)


def _decodes(pair):
    try:
        pair.decode("big5")
        return True
    except UnicodeDecodeError:
        return False


REPORT_BODIES = [
    bytes(range(0x80)),  # every ASCII byte, the separator among them
    b"it's\x01say \"hi\"\x01both '\"\x01back\\slash\x01\x7f\x00\t\n",
    b"", b"\x01", b"\x01\x01x\x01",
    "中文欄位\x01臺灣期貨\x01A\x01a b \x01".encode("big5"),
    "x-ca-secret-5678-y\x01ca-secret-5678".encode("big5"),
    _big5_pairs(),
]


def test_a_report_line_is_the_repr_of_the_body_fields(session, workdir):
    """The line of a report frame reads as repr() of its body decoded and
    split, secrets masked, whichever road the log takes."""
    from broker.order import message_frame
    from velmora.core import logger as logger_module
    from velmora.core.logger import BackgroundLogger
    _, client, seen = session.login()

    def written(logger_class, name):
        client.logger.close()
        client.logger = logger_class(str(workdir / "logs"), log_file_name=name)
        for body in REPORT_BODIES:
            client._wirelink_on_message(message_frame(b"999", body))
        client.logger.close()
        logger_module.flush()
        return [line[26:].decode() for line in (workdir / "logs" / name).read_bytes().split(b"\n")[:-1]]

    expected = [("wirelink_on_message -function b'999' reply " + repr(body.decode("big5").split("\x01")))
                .replace("ca-secret-5678", "******") for body in REPORT_BODIES]
    assert written(BackgroundLogger, "made.txt") == expected
    assert written(type("Own", (BackgroundLogger,), {}), "direct.txt") == expected
    assert seen.errors == []


def _replaced_method(client, monkeypatch):
    logic = client._replylogic
    for method in ("parse_reply", "parse_match"):
        own = getattr(logic, method)
        monkeypatch.setattr(logic, method, lambda obj, seq, own=own: own(obj, seq), raising=False)


def _own_report_classes(client, monkeypatch):
    cls = rules_of(client)
    for name in [k for k in vars(cls) if k.startswith("Response3")]:
        monkeypatch.setattr(cls, name, type(name, (getattr(cls, name),), {}))


def _own_logic_class(client, monkeypatch):
    logic = client._replylogic
    monkeypatch.setattr(client, "_replylogic", type("OwnRules", (type(logic),), {})())


def report_fields(rules, kind):
    """The field names of the rules' report record (kind "0") or fill record ("1")."""
    return list(getattr(rules, next(k for k in vars(rules) if k.startswith("Response3") and k.endswith(kind)))
                .__annotations__)


@pytest.mark.parametrize("road", [_replaced_method, _own_report_classes, _own_logic_class])
def test_reports_and_fills_read_alike_whatever_classes_and_methods_hold(session, monkeypatch, road):
    """A report and a fill of an order the client does not know, then a report
    and a fill of that order, and a report whose quantity is no number: the
    records reaching on_reply and on_match (every field's value and type),
    the indexes and the failures read the same whether the order logic reads
    the frames itself or a script's class or method stands in between."""
    from broker.order import fields_body, message_frame
    _, client, seen = session.login()
    cls = rules_of(client)
    spec = sys.modules[type(client).__module__].ServiceSpec
    side = "HMDEAL" if session.side.name == "hmdeal" else "OVDEAL"
    report_names, fill_names = report_fields(cls, "0"), report_fields(cls, "1")
    common = dict(investoracno=ACTNO, brokerid="F000000", orderno="B0001", networkid="N1", tradedate="20250102",
                  productid="TXFA5", symbol="ES", bs="B", ordercondition="R ", opencloseflag=" 0", price="22500.5",
                  orderqty="3", befsqty="3", leavesqty="3", cumqty="0", oriseq=" ", pricebase="1")
    fill = dict(common, exectype="1", matchqty="1", leavesqty="2", cumqty="1", matchprice="22500.5",
                matchprice1="0", matchprice2="", execid="E1", matchtime="090000")
    frames = [
        (side + "_MATCH", fill_names, fill),
        (side + "_RERLY", report_names, dict(common, exectype="0", leavesqty="2", cumqty="1")),
        (side + "_MATCH", fill_names, dict(fill, execid="E2", matchqty="2", leavesqty="0", cumqty="3", exectype="2")),
        (side + "_RERLY", report_names, dict(common, exectype="0", orderqty="x")),
        (side + "_RERLY", report_names, dict(common, exectype="4", orderno="B0002", leavesqty="0", orderqty="1")),
        (side + "_MATCH", fill_names, dict(fill, execid="E3", matchqty="1.5")),
        (side + "_RERLY", report_names, dict(common, exectype="0", orderno="B0003", ordercondition=" 中 ",
                                             opencloseflag="\u3000文 ", productid="台指 ", price=" 12.5 ")),
        (side + "_RERLY", report_names, dict(common, exectype="0", orderno="B0004", price="價")),
        (side + "_RERLY", report_names[:5], dict(common, exectype="0", orderno="B0005")),
        (side + "_RERLY", report_names + [f"extra{i}" for i in range(140)],  # more parts than a report has
         dict(common, exectype="0", orderno="B0006")),
    ]

    def read_all():
        matches, seen.replies[:], seen.errors[:] = [], [], []
        client.on_match = matches.append
        for function, names, values in frames:
            client._wirelink_on_message(message_frame(getattr(spec, function).encode(), fields_body(names, values),
                                                      seq=b"P1234" + b"0001 "))
        logic = client._replylogic
        assert len(matches) == 2 and seen.replies[0] is seen.replies[1]
        assert logic._ordernoData["B0001"] is seen.replies[0]
        failures = [e for e in seen.errors if "Exception" in e]
        assert failures[0] == "wirelink_on_message -Exception not a number: 'x'"
        assert failures[1:] == ["wirelink_on_message -Exception not a whole number: '1.5'",
                                "wirelink_on_message -Exception not a number: '價'",
                                "wirelink_on_message -Exception list index out of range"]
        shown = lambda record: {k: (v, type(v)) for k, v in vars(record).items() if k != "mdate"}
        return [shown(r) for r in seen.replies + matches] + failures + [sorted(logic._NetWorkidIndex)]

    ours = read_all()
    client._replylogic = type(client._replylogic)()
    road(client, monkeypatch)
    assert read_all() == ours


def test_function_codes_and_constants_are_read_at_each_frame(session, monkeypatch):
    """A function code or a constant a script replaces after frames were read
    is what routes and fills the next frame."""
    from broker.order import fields_body, message_frame
    _, client, seen = session.login()
    cls = rules_of(client)
    spec = sys.modules[type(client).__module__].ServiceSpec
    code = "HMDEAL_RERLY" if session.side.name == "hmdeal" else "OVDEAL_RERLY"
    names = report_fields(cls, "0")
    values = dict(investoracno=ACTNO, brokerid="F000000", exectype="0", orderno="B0001", orderqty="3",
                  befsqty="0", leavesqty="3", cumqty="0", price="1", pricebase="1")

    def read(function, **changed):
        count = len(seen.replies)
        client._wirelink_on_message(message_frame(function, fields_body(names, dict(values, **changed))))
        return seen.replies[-1].orderstatus if len(seen.replies) > count else None

    assert read(getattr(spec, code).encode()) == cls.ORDERED
    monkeypatch.setattr(cls, "ORDERED", "own ordered")
    assert read(getattr(spec, code).encode(), orderno="B0002") == "own ordered"
    old = getattr(spec, code).encode()
    monkeypatch.setattr(spec, code, "zzz")
    assert read(old, orderno="B0003") is None
    assert read(b"zzz", orderno="B0004") == "own ordered"
    assert seen.errors == []
