"""Domestic order logic: requests and their bytes, sequence numbers, bookings,
report records, and the order-status state machine over reports, refusals
and fills."""
import datetime as real_datetime
import pickle
import struct
import threading

import pytest

from velmora.core.common import Common
from velmora.trade import hmrules
from velmora.trade.hmrecs import DMatchReply, DOrderReply
from velmora.trade.hmrules import Hmrules

from order_logic_env import HM_REPORT as R300, HM_FILL as R301


class PinnedClock(real_datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2025, 6, 19, 10, 4, 39, 987654)


@pytest.fixture(autouse=True)
def clock(monkeypatch):
    monkeypatch.setattr(hmrules, "datetime", PinnedClock)


MDATE = "2025-06-19 10:04:39"

# ---- constants ------------------------------------------------------------------

CONSTANTS = [
    ("START", "STAR"), ("ORDERING", "委託中"), ("ORDERINGCANCEL", "取消中"), ("ORDERINGDEL", "減量中"),
    ("ORDERINGCHANGE", "改價中"), ("ORDERED", "委託成功"), ("ORDEREDCANCEL", "刪單成功"),
    ("ORDEREDDEL", "減量成功"), ("ORDEREDCHANGE", "改價成功"), ("MATCHED", "完全成交"),
    ("MATCHEDPART", "部份成交"), ("ORDERED_CODE", "0000"), ("ORDEREDCANCEL_CODE", "0002"),
    ("ORDEREDDEL_CODE", "0001"), ("ORDEREDCHANGE_CODE", "0006"), ("MATCHED_CODE", "0004"),
    ("MATCHEDPART_CODE", "0003"), ("ERR1", "委託傳送失敗"), ("ERR1_CODE", "ERR1"), ("ERR3", "驗章失敗"),
    ("ERR3_CODE", "ERR3"), ("ERR2", "尚未開盤,委託傳送失敗"), ("ERR2_CODE", "ERR2"),
    ("ERR5", "已收盤,委託傳送失敗"), ("ERR5_CODE", "ERR5"), ("NEW_ORDER", "0"), ("CANCEL_ORDER", "4"),
    ("DELETE_ORDER", "5"), ("CHANGE_ORDER", "m"), ("ERROR_REPLY", "8"), ("PART_MATCH", "1"),
    ("FULL_MATCH", "2"), ("ODRSRC", "s"), ("ODRMEDIA", ""), ("ORDER_SRC", "A"), ("INFOR_SRC", "999"),
]


def test_constants_in_declaration_order_then_records_and_methods():
    names = [n for n in vars(Hmrules) if not n.startswith("__")]
    assert names[:len(CONSTANTS)] == [n for n, _ in CONSTANTS]
    assert [getattr(Hmrules, n) for n, _ in CONSTANTS] == [v for _, v in CONSTANTS]
    assert names[len(CONSTANTS):len(CONSTANTS) + 3] == ["Send200", "Response300", "Response301"]
    for name in ("set_beginseq", "order_send", "parse_reply", "parse_match", "parse_error",
                 "convert_to_bytes", "convert_to_str", "getseq"):
        assert name in names


# ---- the request, its body and its signing text ------------------------------------

SEND200 = ["exectype", "orderno", "productkind", "brokerid", "investoracno", "subact", "productid",
           "bs", "ordertype", "price", "orderqty", "ordercondition", "opencloseflag", "ae", "odrsrc",
           "odrmedia", "order_src", "infor_src", "device", "flowgroup", "tradedate", "ip", "id",
           "oridata", "signdata", "note", "op", "aeflag", "loginid"]


def filled_request(**changes):
    send = Hmrules.Send200()
    values = dict(exectype="0", productkind="1", brokerid="F002000", investoracno="1234567",
                  productid="TXFF5", bs="B", ordertype="L", price=21730.0, orderqty=3,
                  ordercondition="R", opencloseflag="0", note="測試", loginid="A123456789")
    values.update(changes)
    for name, value in values.items():
        setattr(send, name, value)
    return send


def test_new_request_defaults_body_and_signing_text():
    send = Hmrules.Send200()
    assert list(vars(send)) == SEND200
    assert (send.price, send.orderqty, send.odrsrc, send.order_src, send.infor_src, send.id,
            send.aeflag) == (0, 0, "s", "A", "999", "N", "0")
    body = (b"\x01" * 9 + b"0\x010\x01" + b"\x01" * 3 + b"s\x01\x01A\x01999\x01" + b"\x01" * 4
            + b"N\x01" + b"\x01" * 4 + b"0\x01\x01")
    assert Hmrules.convert_to_bytes(send) == body and len(body) == 38
    text = " " * 9 + "0 0    s  A 999     N   0  "
    assert Hmrules.convert_to_str(send) == text and len(text) == 36
    # Through an instance and by keyword too.
    assert Hmrules().convert_to_bytes(obj=send) == body
    assert Hmrules().convert_to_str(obj=send) == text


def test_filled_request_golden_bytes():
    send = filled_request(signdata="c2ln", oridata="text", id="A123456789")
    assert Hmrules.convert_to_bytes(send) == (
        b"0\x01\x011\x01F002000\x011234567\x01\x01TXFF5\x01B\x01L\x0121730.0\x013\x01R\x010\x01"
        b"\x01s\x01\x01A\x01999\x01\x01\x01\x01\x01A123456789\x01text\x01c2ln\x01"
        + "測試".encode() + b"\x01\x010\x01A123456789\x01")
    assert Hmrules.convert_to_str(send) == (
        "0  1 F002000 1234567  TXFF5 B L 21730.0 3 R 0  s  A 999     A123456789 測試  0 A123456789 ")


@pytest.mark.parametrize("field,value,text", [
    ("orderqty", 3, "3"), ("price", 21730.0, "21730.0"), ("price", "21730", "21730"),
    ("price", 0.1, "0.1"), ("note", "a b", "a b"), ("note", None, "None"),
    ("price", 2.0**53, "9007199254740992.0"), ("price", -0.0, "-0.0"), ("price", 1e16, "1e+16"),
    ("note", "x" * 600 + "長" * 300, "x" * 600 + "長" * 300),
])
def test_text_form_of_values(field, value, text):
    send = Hmrules.Send200()
    setattr(send, field, value)
    at = SEND200.index(field)
    assert Hmrules.convert_to_bytes(send).split(b"\x01")[at] == text.encode()


def test_signing_text_leaves_out_the_signature_fields_and_follows_the_class_defaults(monkeypatch):
    send = Hmrules.Send200()
    before = Hmrules.convert_to_str(send)
    send.oridata, send.signdata = "x", "y"
    assert Hmrules.convert_to_str(send) == before
    assert Hmrules.convert_to_bytes(send) != Hmrules.convert_to_bytes(Hmrules.Send200())
    send.id = "A1"
    assert Hmrules.convert_to_str(send) != before
    monkeypatch.setattr(Hmrules, "ODRSRC", "t")
    assert Hmrules.Send200().odrsrc == "t" and send.odrsrc == "s"


@pytest.mark.parametrize("field,value", [
    ("note", "a\x01b"), ("productid", "TXF\n"), ("note", "\x00"), ("bs", "\x7f"), ("note", "x\x85"),
    ("price", "1\x1f"),
])
def test_a_control_character_refuses_the_request_before_anything_is_booked(field, value):
    rules = Hmrules()
    working = DOrderReply(orderno="A0001", rawstatus="12", statuscode="0000", orderstatus="委託成功",
                          price=100.0)
    rules._ordernoData["A0001"] = working
    code = next(rf"U\+{ord(c):04X}" for c in value if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F)
    for exectype in ("0", "4", "m", "5"):
        send = filled_request(exectype=exectype, orderno="A0001" if exectype != "0" else "",
                              **{field: value})
        with pytest.raises(ValueError, match=rf"'{field}' holds the control character {code}; refused$"):
            rules.order_send(send)
        with pytest.raises(ValueError):
            Hmrules.convert_to_bytes(send)
    assert rules._SeqData == rules._NewSeqData == {}
    assert (working.rawstatus, working.statuscode, working.price) == ("12", "0000", 100.0)
    assert rules.getseq() == "0001"  # no number was used up
    # Blanks stay ordinary characters.
    assert Hmrules.convert_to_bytes(filled_request(note="a b  ")).count(b"\x01") == 29


# ---- report records ------------------------------------------------------------

REAL = {"price", "matchprice", "matchprice1", "matchprice2"}
WHOLE = {"orderqty", "befsqty", "leavesqty", "matchqty", "cumqty", "matchqty1", "matchqty2"}


@pytest.mark.parametrize("name,fields,doc", [("Response300", R300, "回報資料"),
                                             ("Response301", R301, "成回")])
def test_report_records_read_by_position(name, fields, doc):
    cls = getattr(Hmrules, name)
    assert cls.__doc__ == doc
    data = [f" 臺{p} " for p in range(len(fields))]
    for p, field in enumerate(fields):
        if field in REAL:
            data[p] = f" {p}.5"
        elif field in WHOLE:
            data[p] = f"{p} "
    wire = [t.encode("big5") for t in data + [""]]
    for record in (cls(data), cls(data=data + [""]), hmrules._native_report(name, wire)):
        assert type(record) is cls and list(vars(record)) == fields
        for p, field in enumerate(fields):
            value = getattr(record, field)
            if field in REAL:
                assert value == p + 0.5 and type(value) is float
            elif field in WHOLE:
                assert value == p and type(value) is int
            elif field == "oriseq":
                assert value == f"臺{p}"
            else:
                assert value == data[p]


@pytest.mark.parametrize("name,size", [("Response300", 36), ("Response301", 32)])
def test_report_records_refuse_short_lists_and_other_types(name, size):
    cls = getattr(Hmrules, name)
    with pytest.raises(IndexError):
        cls([""] * (size - 1))
    with pytest.raises(IndexError):
        hmrules._native_report(name, [b""] * (size - 1))
    for bad in (tuple([""] * size), None):
        with pytest.raises(TypeError, match='"data"'):
            cls(bad)
    with pytest.raises(TypeError, match="data"):
        cls()


# ---- sequence numbers ------------------------------------------------------------

@pytest.mark.parametrize("steps,numbers", [
    ([], ["0001", "0002"]),
    (["  P1234 "], ["P12340001", "P12340002"]),
    (["P1234", "", "   "], ["P12340001"]),
    (["P1234", "get", "Q9"], ["Q90001"]),
    (["AB", "get", "  "], ["AB0002"]),
])
def test_sequence_numbers(steps, numbers):
    rules = Hmrules()
    for step in steps:
        rules.getseq() if step == "get" else rules.set_beginseq(step)
    assert [rules.getseq() for _ in numbers] == numbers


def test_serial_grows_past_four_digits_until_the_header_field_is_full():
    rules = Hmrules()
    rules.set_beginseq("P1234")
    rules._order_current_serial = 9999
    assert rules.getseq() == "P123410000"  # ten bytes: still fits
    rules._order_current_serial = 99999
    for _ in range(2):
        with pytest.raises(OverflowError, match="P1234100000.*10-byte"):
            rules.getseq()
    assert rules._order_current_serial == 99999  # nothing used up
    with pytest.raises(OverflowError):
        rules.order_send(filled_request())
    assert rules._SeqData == {}
    rules.set_beginseq("P1235")
    assert rules.getseq() == "P12350001"
    rules.set_beginseq("臺灣")  # six bytes of prefix leave four for the serial
    assert rules.getseq() == "臺灣0001"
    rules._order_current_serial = 9999
    with pytest.raises(OverflowError):
        rules.getseq()


@pytest.mark.parametrize("bad", [None, b"P1234", 12345])
def test_prefix_must_be_text(bad):
    rules = Hmrules()
    with pytest.raises(TypeError, match='"seq"'):
        rules.set_beginseq(bad)
    assert rules.getseq() == "0001"


def test_concurrent_callers_never_share_a_number():
    rules = Hmrules()
    rules.set_beginseq("P1234")
    taken = []

    def take():
        numbers = [rules.getseq() for _ in range(2000)]
        taken.extend(numbers)

    threads = [threading.Thread(target=take) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(taken) == 16000
    assert set(taken) == {f"P1234{n:04d}" for n in range(1, 16001)}


def test_a_caller_waiting_for_the_lock_lets_other_threads_run():
    rules = Hmrules()
    got = []
    rules._lock.acquire()
    waiter = threading.Thread(target=lambda: got.append(rules.getseq()))
    waiter.start()
    waiter.join(0.2)
    assert waiter.is_alive() and not got  # blocked on the lock, and this thread still runs
    rules._lock.release()
    waiter.join(5)
    assert got == ["0001"]


# ---- booking requests ------------------------------------------------------------

def header_of(frame):
    return struct.unpack("c9s10s3s3s7sc14s", frame[:48]), frame[48:50]


def test_new_order_is_booked_under_its_number_and_framed():
    rules = Hmrules()
    rules.set_beginseq("P1234")
    send = filled_request()
    seq, frame, plain = rules.order_send(send)
    assert seq == "P12340001"
    record = rules._SeqData[seq]
    assert rules._NewSeqData == rules._ordernoData == {}
    expected = dict(seq=seq, ordertime="10:04:39", mdate=MDATE, orderno="", productkind="1",
                    brokerid="F002000", investoracno="1234567", subact="", productid="TXFF5",
                    bs="B", ordertype="L", price=21730.0, orderqty=3, ordercondition="R",
                    opencloseflag="0", matchqty=0, nomatchqty=0, delqty=0, statuscode="STAR",
                    orderstatus="委託中", ae="", odrmedia="", order_src="A", tradedate="20250619",
                    op="", aeflag="0", loginid="A123456789", note="測試", rawstatus="1")
    assert {k: getattr(record, k) for k in expected} == expected
    (head, time, seqfield, function, system, code, encode, data), length = header_of(plain)
    assert (head, seqfield, function, system, code, encode, data) == (
        b"0", b"P12340001 ", b"200", b"API", b"0000000", b"1", b" " * 14)
    body = Hmrules.convert_to_bytes(send)
    assert plain[50:] == body + b"\n" and length == struct.pack(">H", len(body))
    assert frame == Common.bit_array_to_shift_left(50, plain)


def test_pending_record_is_what_the_record_class_makes(monkeypatch):
    """The pending record is DOrderReply() with the order's fields assigned:
    field order and values as the constructor gives them, and a class or
    constructor replaced by a script is the one used."""
    def pending():
        rules = Hmrules()
        rules.set_beginseq("P1234")
        seq, _, _ = rules.order_send(filled_request())
        return rules._SeqData[seq]

    record = pending()
    assert type(record) is DOrderReply and list(vars(record)) == list(vars(DOrderReply()))
    assert record == DOrderReply(**vars(record))

    class Audited(DOrderReply):
        pass
    monkeypatch.setattr(hmrules, "DOrderReply", Audited)
    assert type(pending()) is Audited
    monkeypatch.undo()

    made = []
    original = DOrderReply.__init__
    def counting(self, *args, **kwargs):
        made.append(self)
        original(self, *args, **kwargs)
    monkeypatch.setattr(DOrderReply, "__init__", counting)
    assert made == [pending()] and made[0].rawstatus == "1"


def test_pending_record_behaves_as_any_instance_of_its_class():
    rules = Hmrules()
    seq, _, _ = rules.order_send(filled_request())
    record = rules._SeqData[seq]
    made = DOrderReply(**vars(record))
    assert repr(record) == repr(made) and vars(record) == vars(made)
    assert pickle.loads(pickle.dumps(record)) == record
    record.price = 1.5
    record.extra = "x"
    assert vars(record)["price"] == 1.5 and record.extra == "x" and list(vars(record))[-1] == "extra"
    record.__dict__ = dict(vars(made))
    assert record == made


class CountingLock:
    def __init__(self):
        self.inner, self.taken = threading.Lock(), 0

    def acquire(self, *args):
        self.taken += 1
        return self.inner.acquire(*args)

    def release(self):
        self.inner.release()

    def locked(self):
        return False


@pytest.mark.parametrize("used_first", [False, True])
@pytest.mark.parametrize("replace", ["lock", "serial property"])
def test_sequence_numbers_keep_a_scripts_own_lock_and_attributes(replace, used_first):
    class Scripted(Hmrules):
        pass
    rules = Scripted()
    if used_first:  # the class was seen as it came before the script changed it
        assert rules.getseq() == "0001"
    if replace == "lock":
        rules._lock = CountingLock()
    else:
        Scripted._order_current_serial = property(lambda self: self.__dict__["serial"] * 10,
                                                  lambda self, value: self.__dict__.update(serial=value))
        rules.__dict__["serial"] = 4
    first = 2 if used_first else 1
    assert [rules.getseq(), rules.getseq()] == (
        [f"{first:04}", f"{first + 1:04}"] if replace == "lock" else ["0041", "0411"])
    assert rules._lock.taken == 2 if replace == "lock" else rules.serial == 411


MODIFIED = dict(rawstatus="12", statuscode="0000", orderstatus="委託成功", note="old",
                ordertype="L", ordercondition="R", price=100.0, orderqty=5)


@pytest.mark.parametrize("exectype,after", [
    ("4", dict(rawstatus="1", statuscode="0002", orderstatus="取消中", note="new")),
    ("m", dict(rawstatus="1", statuscode="0006", orderstatus="改價中", note="new", ordertype="M",
               ordercondition="I", price=99.5)),
    ("M", dict(rawstatus="1", statuscode="0006", orderstatus="改價中", note="new", ordertype="M",
               ordercondition="I", price=99.5)),
    ("5", dict(statuscode="STAR", orderstatus="減量中", note="new")),
])
def test_modification_requests_mark_the_working_order_and_can_be_taken_back(exectype, after):
    rules = Hmrules()
    working = DOrderReply(orderno="A0001", **MODIFIED)
    rules._ordernoData["A0001"] = working
    send = filled_request(exectype=exectype, orderno="A0001", note="new", ordertype="M",
                          ordercondition="I", price=99.5, orderqty=1)
    seq, _, plain = rules.order_send(send)
    assert rules._NewSeqData == {seq: working} and rules._SeqData == {}
    assert {k: getattr(working, k) for k in MODIFIED} == {**MODIFIED, **after}
    assert plain[50:-1] == Hmrules.convert_to_bytes(send)
    # The frame could not be written: the order is as it was.
    assert rules.order_unsend(seq) is True
    assert {k: getattr(working, k) for k in MODIFIED} == MODIFIED
    assert rules._NewSeqData == {} and rules.order_unsend(seq) is False


def test_a_report_between_booking_and_take_back_wins():
    rules = Hmrules()
    working = DOrderReply(orderno="A0001", **MODIFIED)
    rules._ordernoData["A0001"] = working
    seq, _, _ = rules.order_send(filled_request(exectype="4", orderno="A0001", note="new"))
    rules.parse_reply(report("4", orderno="A0001", befsqty=5, leavesqty=0, orderqty=5), " " * 10)
    rules.order_unsend(seq)
    assert (working.orderstatus, working.statuscode, working.rawstatus, working.note) == (
        "刪單成功", "0002", "13E", "new")


def test_new_order_taken_back_leaves_no_booking():
    rules = Hmrules()
    seq, _, _ = rules.order_send(filled_request())
    assert rules.order_unsend(seq) is True
    assert rules._SeqData == {}
    assert rules.getseq() == "0002"


def test_requests_that_cannot_be_framed_or_found_book_nothing():
    rules = Hmrules()
    with pytest.raises(KeyError):
        rules.order_send(filled_request(exectype="4", orderno="NONE"))
    with pytest.raises(struct.error):
        rules.order_send(filled_request(note="x" * 70000))
    assert rules._SeqData == rules._NewSeqData == {}
    seq, frame, plain = rules.order_send(filled_request(exectype="8"))
    assert plain[50:-1] == Hmrules.convert_to_bytes(filled_request(exectype="8"))
    assert rules._SeqData == rules._NewSeqData == {} and rules.order_unsend(seq) is False
    assert seq == "0003"  # each attempt past the body used a number


# ---- the state machine -------------------------------------------------------------

def report(exectype, *, orderno="A0001", oriseq="", befsqty=0, leavesqty=0, orderqty=10,
           ordercondition="R", orinetworkid="", networkid="N9", status=("", ""), price=100.0):
    values = dict(exectype=exectype, orderno=orderno, oriseq=oriseq, befsqty=str(befsqty),
                  leavesqty=str(leavesqty), orderqty=str(orderqty), ordercondition=ordercondition,
                  orinetworkid=orinetworkid, networkid=networkid, statuscode=status[0],
                  orderstatus=status[1], price=str(price), productkind="1", brokerid="F002000",
                  investoracno="1234567", productid="TXFF5", bs="B", opencloseflag=" 0 ",
                  ordertime="100439123", tradedate="20250619", loginid="A123456789")
    return Hmrules.Response300([values.get(name, "") for name in R300])


def fill(exectype, execid, matchqty, *, orderno="A0001", cumqty=0, leavesqty=0, networkid="N9"):
    values = dict(exectype=exectype, execid=execid, matchqty=str(matchqty), orderno=orderno,
                  cumqty=str(cumqty), leavesqty=str(leavesqty), networkid=networkid,
                  matchprice="101.5", matchprice1="100.5", matchprice2="99.0", productkind="1",
                  brokerid="F002000", investoracno="1234567", productid="TXFF5", bs="B",
                  matchtime="100439", tradedate="20250619")
    return Hmrules.Response301([values.get(name, "") for name in R301])


def state(record):
    return (record.orderstatus, record.statuscode, record.rawstatus, record.orderqty,
            record.matchqty, record.nomatchqty, record.delqty)


WORKING, CANCELLED, REDUCED, CHANGED = ("委託成功", "0000"), ("刪單成功", "0002"), ("減量成功", "0001"), ("改價成功", "0006")
PARTLY, FILLED, SENT = ("部份成交", "0003"), ("完全成交", "0004"), ("委託中", "STAR")


def send_new(rules, orderqty=10):
    rules.set_beginseq("P1234")
    seq, _, _ = rules.order_send(filled_request(orderqty=orderqty))
    return seq


# Each scenario: a new order of 10 is sent as P12340001; then each step is a
# report ("R", Response300 keywords), a fill ("F", exectype, execid, qty, ...)
# carrying the header sequence as the service fills it to 10 bytes, or a
# refusal ("X", returncode, message); expected (status, code, flags, orderqty,
# matchqty, nomatchqty, delqty) of the booked record after the last step.
SCENARIOS = {
    "acknowledged": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10, orinetworkid="N1"))],
        (*WORKING, "12", 10, 0, 10, 0)),
    "acknowledged then filled in two": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)), ("F", "1", "E1", 4),
         ("F", "2", "E2", 6)],
        (*FILLED, "1244", 10, 10, 0, 0)),
    "fill before the acknowledgement lands on the booked order": (
        [("F", "1", "E1", 4), ("R", "0", dict(oriseq="P12340001", leavesqty=6))],
        (*PARTLY, "14e2", 10, 4, 6, 0)),
    "immediate order filled before its acknowledgement": (
        [("F", "2", "E1", 10), ("R", "0", dict(oriseq="P12340001", ordercondition="I"))],
        (*FILLED, "14e2", 10, 10, 0, 0)),
    "immediate order partly filled before its acknowledgement": (
        [("F", "1", "E1", 3), ("R", "0", dict(oriseq="P12340001", ordercondition="F"))],
        (*CANCELLED, "14e2", 10, 3, 7, 0)),
    # A late acknowledgement never reopens a cancelled order.
    "cancel report before the acknowledgement": (
        [("R", "4", dict(oriseq="P12340001", befsqty=10, leavesqty=0)),
         ("R", "0", dict(oriseq="P12340001", leavesqty=10))],
        (*CANCELLED, "13E2", 10, 0, 0, 10)),
    "reduced by two, then the rest cancelled": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)),
         ("R", "5", dict(oriseq="P12340002", befsqty=5, leavesqty=3)),
         ("R", "5", dict(oriseq="P12340003", befsqty=8, leavesqty=0))],
        (*CANCELLED, "1233", 10, 0, 0, 10)),
    "reduction beyond what is open keeps delqty": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)), ("F", "1", "E1", 8),
         ("R", "5", dict(befsqty=5, leavesqty=0))],
        (*REDUCED, "1243", 10, 8, 2, 0)),
    "partly filled, then cancelled": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)), ("F", "1", "E1", 4),
         ("R", "4", dict(befsqty=6, leavesqty=0))],
        (*CANCELLED, "1243", 10, 4, 0, 6)),
    "price changed": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)), ("R", "m", {})],
        (*CHANGED, "123", 10, 0, 10, 0)),
    "price change after a full fill": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)), ("F", "2", "E1", 10),
         ("R", "m", {})],
        (*FILLED, "1243", 10, 10, 0, 0)),
    "error report copies the service's state and flags 5": (
        [("R", "8", dict(oriseq="P12340001", status=("0099", "價格錯誤")))],
        ("價格錯誤", "0099", "15", 10, 0, 0, 0)),
    "error report after an early fill only flags 5": (
        [("F", "1", "E1", 2), ("R", "8", dict(oriseq="P12340001", status=("0099", "價格錯誤")))],
        (*PARTLY, "14e5", 10, 2, 8, 0)),
    "frozen order keeps state and flags": (
        [("R", "8", dict(oriseq="P12340001", status=("9948", "凍結"))),
         ("R", "0", dict(oriseq="P12340001", leavesqty=7, orderqty=8)), ("F", "1", "E1", 1),
         ("R", "4", dict(oriseq="P12340001", befsqty=7, leavesqty=0, orderqty=8))],
        ("凍結", "9948", "154e", 8, 1, 0, 7)),
    "refused by the service": (
        [("X", "0000012", "價格超出範圍")],
        ("中台回覆錯誤:0000012 價格超出範圍", "9999", "1", 10, 0, 0, 0)),
    "the same fill twice counts once": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)), ("F", "1", "E1", 4),
         ("F", "1", "E1", 4)],
        (*PARTLY, "124", 10, 4, 6, 0)),
    "error fill flags 4 and changes nothing else": (
        [("R", "0", dict(oriseq="P12340001", leavesqty=10)), ("F", "8", "E1", 4)],
        (*WORKING, "124", 10, 0, 10, 0)),
}


def apply(rules, step, header="P12340001 "):
    kind, *args = step
    if kind == "R":
        exectype, keywords = args
        return rules.parse_reply(report(exectype, **keywords), header)
    if kind == "F":
        exectype, execid, qty, *rest = args
        return rules.parse_match(fill(exectype, execid, qty, **(rest[0] if rest else {})), header)
    return rules.parse_error(args[0], args[1], header.strip())


@pytest.mark.parametrize("steps,expected", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_order_scenarios(steps, expected):
    rules = Hmrules()
    seq = send_new(rules)
    for step in steps[:-1]:
        apply(rules, step)
    result = apply(rules, steps[-1])
    record = rules._SeqData[seq]
    assert state(record) == expected
    assert list(rules._SeqData) == [seq]  # never a second record
    if isinstance(result, tuple):
        result = result[0]
    assert result is None or result is record
    if any(s[0] == "R" and s[1] == "0" for s in steps):
        assert rules._ordernoData["A0001"] is record


def test_acknowledgement_indexes_the_order_and_copies_the_report():
    rules = Hmrules()
    seq = send_new(rules)
    record = rules.parse_reply(report("0", oriseq=seq, leavesqty=10, orinetworkid="N1"), "P12340001 ")
    assert rules._ordernoData == {"A0001": record} and rules._NetWorkidIndex == {"N1": record}
    assert (record.orderno, record.networkid, record.opencloseflag, record.ordertime,
            record.price, record.mdate, record.seq) == ("A0001", "N9", "0", "100439123", 100.0,
                                                         MDATE, seq)


# Reports and fills of orders that no index holds: (step, header sequence)
# -> expected state of the new record and the indexes it is filed in.
UNKNOWN = {
    "new order": (("R", "0", dict(leavesqty=5, orinetworkid="N1")), " " * 10,
                  (*WORKING, "2", 10, 0, 5, 0), {"_ordernoData", "_NetWorkidIndex"}),
    "cancel": (("R", "4", dict(befsqty=5, leavesqty=0)), "Q00010001 ",
               (*CANCELLED, "3E", 10, 0, 0, 5), {"_ordernoData", "_SeqData"}),
    "reduce": (("R", "5", dict(befsqty=5, leavesqty=3)), "",
               (*REDUCED, "3E", 10, 0, 3, 2), {"_ordernoData"}),
    "price change": (("R", "m", dict(leavesqty=4)), "",
                     (*CHANGED, "3E", 10, 0, 4, 0), {"_ordernoData"}),
    "error": (("R", "8", dict(status=("0099", "價格錯誤"))), "",
              ("價格錯誤", "0099", "", 10, 0, 0, 0), {"_ordernoData"}),
    "fill": (("F", "1", "E1", 2, dict(cumqty=2, leavesqty=3)), " " * 10,
             ("", "", "4E", 0, 2, 3, 0), {"_ordernoData", "_NetWorkidIndex"}),
}


@pytest.mark.parametrize("step,header,expected,indexes", UNKNOWN.values(), ids=UNKNOWN.keys())
def test_reports_of_unknown_orders_create_one_record(step, header, expected, indexes):
    rules = Hmrules()
    result = apply(rules, step, header)
    record = result[0] if isinstance(result, tuple) else result
    assert type(record) is DOrderReply and state(record) == expected
    assert record.seq == header  # as the header carried it, blanks included
    filed = {name for name in ("_SeqData", "_ordernoData", "_NetWorkidIndex")
             if record in getattr(rules, name).values()}
    assert filed == indexes
    if "_SeqData" in filed:
        assert rules._SeqData == {header.strip(): record}


def test_fill_record_and_quantities_of_a_found_order():
    rules = Hmrules()
    rules._ordernoData["A0001"] = order = DOrderReply(orderno="A0001", orderqty=10, matchqty=4,
                                                      delqty=2, statuscode="0000", rawstatus="12",
                                                      seq="")
    order_record, match = rules.parse_match(fill("1", "E1", 3), "")
    assert order_record is order and state(order) == (*PARTLY, "124", 10, 7, 1, 2)
    assert order.seq == ""
    assert match == DMatchReply(brokerid="F002000", investoracno="1234567", networkid="N9",
                                matchtime="100439", orderno="A0001", subact="", productkind="1",
                                productid="TXFF5", bs="B", matchprice=101.5, matchqty=3,
                                matchseq="E1", matchpricefoot1=100.5, matchpricefoot2=99.0,
                                note="", mdate=MDATE)
    rules.parse_match(fill("2", "E2", 1), "Q0001     ")
    assert state(order) == (*FILLED, "1244", 10, 8, 0, 2) and order.seq == "Q0001     "
    # Execution ids that differ by a blank are two fills; a repeat is nothing.
    assert rules.parse_match(fill("1", "E2 ", 5), "") is not None
    assert rules.parse_match(fill("1", "E2", 5), "") is None
    assert order.matchqty == 13 and order.nomatchqty == 0
    assert list(rules._matchData) == ["E1", "E2", "E2 "]


def test_parse_error_reaches_a_modification_through_its_own_number():
    rules = Hmrules()
    rules._ordernoData["A0001"] = order = DOrderReply(orderno="A0001", rawstatus="12")
    seq, _, _ = rules.order_send(filled_request(exectype="4", orderno="A0001"))
    assert rules.parse_error("0000012", "已成交", seq) is order
    assert (order.orderstatus, order.statuscode, order.mdate) == (
        "中台回覆錯誤:0000012 已成交", "9999", MDATE)
    assert rules.parse_error("0000012", "x", "") is None
    assert rules.parse_error("0000012", "x", "NOPE") is None


def test_the_clock_is_the_modules_at_each_report(monkeypatch):
    """Report stamps follow the module's clock from one report to the next:
    the standard clock's texts, then a clock a script puts in its place, then
    the standard one again; each stamp a text of its own."""
    rules = Hmrules()
    monkeypatch.setattr(hmrules, "datetime", real_datetime.datetime)
    before = real_datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    first = rules.parse_reply(report("0", orderno="A0001"), "").mdate
    again = rules.parse_reply(report("0", orderno="A0002"), "").mdate
    after = real_datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    assert before <= first <= again <= after and first is not again
    monkeypatch.setattr(hmrules, "datetime", PinnedClock)
    assert rules.parse_reply(report("0", orderno="A0003"), "").mdate == MDATE
    monkeypatch.setattr(hmrules, "datetime", real_datetime.datetime)
    assert before <= rules.parse_reply(report("0", orderno="A0004"), "").mdate <= \
        real_datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
