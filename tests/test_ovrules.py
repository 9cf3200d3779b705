"""Foreign order logic: requests and their bytes, bookings, report records,
and the order-status state machine over reports, refusals and fills."""
import datetime as real_datetime
import struct
import threading

import pytest

from velmora.core.common import Common
from velmora.trade import ovrules
from velmora.trade.hmrules import Hmrules
from velmora.trade.ovrecs import FMatchReply, FOrderReply
from velmora.trade.ovrules import Ovrules

from order_logic_env import OV_REPORT as R310, OV_FILL as R311


class PinnedClock(real_datetime.datetime):
    @classmethod
    def now(cls, tz=None):
        return cls(2025, 6, 19, 21, 30, 5, 120000)


@pytest.fixture(autouse=True)
def clock(monkeypatch):
    monkeypatch.setattr(ovrules, "datetime", PinnedClock)


MDATE = "2025-06-19 21:30:05"


def test_vocabulary_and_layout_of_the_class():
    names = [n for n in vars(Ovrules) if not n.startswith("__")]
    hm_names = [n for n in vars(Hmrules) if not n.startswith("__")]
    assert names[:36] == hm_names[:36]
    assert [getattr(Ovrules, n) for n in names[:36]] == [getattr(Hmrules, n) for n in names[:36]]
    assert (Ovrules.ORDERINGDEL, Ovrules.START, Ovrules.CHANGE_ORDER) == ("減量中", "STAR", "m")
    assert names[36:39] == ["Send210", "Response310", "Response311"]
    assert Ovrules.__doc__ is None and Ovrules.Send210.__doc__ is None
    assert (Ovrules.Response310.__doc__, Ovrules.Response311.__doc__) == ("回報資料", "成回")


# ---- the request, its body and its signing text ------------------------------------

SEND210 = ["exectype", "orderno", "productkind", "brokerid", "investoracno", "subact", "exchange",
           "symbol", "maturitymonthyear", "putorcall", "strikeprice", "side1", "symbol2",
           "maturitymonthyear2", "putorcall2", "strikeprice2", "side2", "bs", "ordertype", "price",
           "stopprice", "orderqty", "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia",
           "order_src", "infor_src", "device", "pricebase", "tradedate", "ip", "id", "oridata",
           "signdata", "note", "op", "aeflag", "loginid"]


def request(**changes):
    send = Ovrules.Send210()
    values = dict(exectype="0", brokerid="F002000", investoracno="1234567", exchange="CME",
                  symbol="ES", maturitymonthyear="202512", putorcall="F", bs="B", ordertype="2",
                  price=12.5, orderqty=2, ordercondition="0", opencloseflag="", note="單",
                  loginid="A123456789")
    values.update(changes)
    for name, value in values.items():
        setattr(send, name, value)
    return send


def test_new_request_defaults_body_and_signing_text():
    send = Ovrules.Send210()
    assert list(vars(send)) == SEND210
    body = Ovrules.convert_to_bytes(Ovrules(), send)
    assert body.count(b"\x01") == 40 and len(body) == 50
    items = body.split(b"\x01")
    assert {i + 1: v for i, v in enumerate(items) if v} == {
        20: b"0", 21: b"0", 22: b"0", 26: b"s", 28: b"A", 29: b"999", 34: b"N", 39: b"0"}
    text = Ovrules.convert_to_str(object(), send)  # any object may stand in for the logic
    assert text.endswith(" ") and text.count(" ") == 38
    assert [v for v in text.split(" ") if v] == ["0", "0", "0", "s", "A", "999", "N", "0"]
    rules = Ovrules()
    assert rules.convert_to_bytes(obj=send) == body and rules.convert_to_str(send) == text


def test_spread_request_golden_bytes():
    send = request(symbol2="ES", maturitymonthyear2="202603", putorcall2="F", side1="B", side2="S",
                   price=None, oridata="sig text", signdata="c2ln")
    assert Ovrules.convert_to_bytes(Ovrules(), send) == (
        b"0\x01\x01\x01F002000\x011234567\x01\x01CME\x01ES\x01202512\x01F\x01\x01B\x01ES\x01"
        b"202603\x01F\x01\x01S\x01B\x012\x01None\x010\x012\x010\x01\x01\x01s\x01\x01A\x01999\x01"
        b"\x01\x01\x01\x01N\x01sig text\x01c2ln\x01" + "單".encode() + b"\x01\x010\x01A123456789\x01")
    assert Ovrules.convert_to_str(None, send) == (
        "0   F002000 1234567  CME ES 202512 F  B ES 202603 F  S B 2 None 0 2 0   s  A 999     N 單  0 "
        "A123456789 ")


@pytest.mark.parametrize("field,value", [("note", "a\x01b"), ("symbol", "ES\r"), ("strikeprice", "\x00"),
                                         ("putorcall2", "\x9f")])
def test_a_control_character_refuses_the_request_before_anything_is_booked(field, value):
    rules = Ovrules()
    working = FOrderReply(orderno="B0001", rawstatus="12", statuscode="0000", price=12.5)
    rules._ordernoData["B0001"] = working
    code = next(rf"U\+{ord(c):04X}" for c in value if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F)
    for exectype in ("0", "4", "m", "5"):
        with pytest.raises(ValueError, match=rf"'{field}' holds the control character {code}; refused$"):
            rules.order_send(request(exectype=exectype, orderno="B0001", **{field: value}))
    assert rules._SeqData == rules._NewSeqData == {} and rules.getseq() == "0001"
    assert (working.rawstatus, working.statuscode, working.price) == ("12", "0000", 12.5)


# ---- report records ------------------------------------------------------------

REAL = {"price", "stopprice", "matchprice"}
WHOLE = {"orderqty", "befsqty", "leavesqty", "cumqty", "matchqty", "pricebase"}


@pytest.mark.parametrize("name,fields", [("Response310", R310), ("Response311", R311)])
def test_report_records_read_by_position(name, fields):
    cls = getattr(Ovrules, name)
    data = [f" 美{p} " if f not in REAL | WHOLE else (f"{p}.5" if f in REAL else f" {p}")
            for p, f in enumerate(fields)]
    wire = [t.encode("big5") for t in data + ["extra"]]
    for record in (cls(data), cls(data=data + ["extra"]), ovrules._native_report(name, wire)):
        assert list(vars(record)) == fields
        for p, field in enumerate(fields):
            value = getattr(record, field)
            expected = p + 0.5 if field in REAL else p if field in WHOLE else data[p]
            assert value == expected and type(value) is type(expected), field
    with pytest.raises(IndexError):
        cls(data[:-1])
    with pytest.raises(TypeError, match='"data"'):
        cls(tuple(data))


# ---- sequence numbers ------------------------------------------------------------

def test_sequence_numbers_and_the_header_field():
    rules = Ovrules()
    assert [rules.getseq(), rules.getseq()] == ["0001", "0002"]
    rules.set_beginseq(" AB12 ")
    rules.set_beginseq("   ")
    assert rules.getseq() == "AB120001"
    with pytest.raises(TypeError, match='"seq"'):
        rules.set_beginseq(b"AB12")
    rules.set_beginseq("P1234")
    rules._order_current_serial = 99999
    with pytest.raises(OverflowError, match="10-byte"):
        rules.getseq()
    with pytest.raises(OverflowError):
        rules.order_send(request())
    assert rules._SeqData == {} and rules._order_current_serial == 99999


def test_concurrent_callers_never_share_a_number():
    rules = Ovrules()
    taken = []
    threads = [threading.Thread(target=lambda: taken.extend(rules.getseq() for _ in range(1500)))
               for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(taken) == [f"{n:04d}" for n in range(1, 9001)]


# ---- booking requests ------------------------------------------------------------

@pytest.mark.parametrize("symbol2,putorcall,kind", [
    ("", "F", "1"), ("", "C", "2"), ("", "", "2"), (None, "F", "1"), ("ES", "F", "3"), ("ES", "P", "4"),
])
def test_product_kind_of_a_new_order(symbol2, putorcall, kind):
    rules = Ovrules()
    seq, _, _ = rules.order_send(request(symbol2=symbol2, putorcall=putorcall, putorcall2="F"))
    assert rules._SeqData[seq].productkind == kind


def test_new_order_is_booked_under_its_number_and_framed():
    rules = Ovrules()
    rules.set_beginseq("P1234")
    send = request(stopprice=12.0, side1="B")
    seq, frame, plain = rules.order_send(send)
    record = rules._SeqData[seq]
    assert seq == "P12340001" and record.seq == seq
    expected = dict(ordertime="21:30:05", mdate=MDATE, tradedate="20250619", orderno="",
                    productkind="1", brokerid="F002000", investoracno="1234567", exchange="CME",
                    symbol="ES", maturitymonthyear="202512", putorcall="F", side1="B", bs="B",
                    ordertype="2", price=12.5, stopprice=12.0, orderqty=2, pricebase=0,
                    ordercondition="0", matchqty=0, nomatchqty=0, delqty=0, statuscode="STAR",
                    orderstatus="委託中", order_src="A", odrsrc="", aeflag="0", loginid="A123456789",
                    note="單", rawstatus="1")
    assert {k: getattr(record, k) for k in expected} == expected
    assert plain[:50] == struct.pack("c9s10s3s3s7sc14s", b"0", plain[1:10], b"P12340001 ", b"210",
                                     b"API", b"0000000", b"1", b" " * 14) + struct.pack(
                                         ">H", len(plain) - 51)
    assert plain[50:-1] == Ovrules.convert_to_bytes(rules, send)
    assert frame == Common.bit_array_to_shift_left(50, plain)


TERMS = dict(rawstatus="12", statuscode="0000", orderstatus="委託成功", note="old", ordertype="2",
             ordercondition="0", price=12.5, stopprice=11.0, orderqty=2)


@pytest.mark.parametrize("exectype,after", [
    ("4", dict(rawstatus="1", statuscode="0002", orderstatus="取消中", note="new")),
    ("m", dict(rawstatus="1", statuscode="0006", orderstatus="改價中", note="new", ordertype="1",
               ordercondition="3", price=13.0)),
    ("M", dict(rawstatus="1", statuscode="0006", orderstatus="改價中", note="new", ordertype="1",
               ordercondition="3", price=13.0)),
    ("5", dict(statuscode="0001", orderstatus="減量中", note="new")),
])
def test_a_change_that_cannot_be_written_leaves_the_order_as_it_was(exectype, after):
    rules = Ovrules()
    working = FOrderReply(orderno="B0001", **TERMS)
    rules._ordernoData["B0001"] = working
    seq, _, _ = rules.order_send(request(exectype=exectype, orderno="B0001", note="new",
                                         ordertype="1", ordercondition="3", price=13.0,
                                         stopprice=9.0, orderqty=1))
    assert rules._NewSeqData == {seq: working}
    assert {k: getattr(working, k) for k in TERMS} == {**TERMS, **after}
    assert rules.order_unsend(seq) is True
    assert {k: getattr(working, k) for k in TERMS} == TERMS and rules._NewSeqData == {}


def test_requests_that_cannot_be_framed_or_found_book_nothing():
    rules = Ovrules()
    with pytest.raises(KeyError):
        rules.order_send(request(exectype="4", orderno="NONE"))
    with pytest.raises(struct.error):
        rules.order_send(request(note="x" * 70000))
    seq, _, _ = rules.order_send(request(exectype="Q"))
    assert rules._SeqData == rules._NewSeqData == {} and rules.order_unsend(seq) is False
    seq, _, _ = rules.order_send(request())
    assert rules.order_unsend(seq) is True and rules._SeqData == {}


# ---- the state machine -------------------------------------------------------------

def report(exectype, *, orderno="B0001", networkid="N7", orderqty=2, leavesqty=0, cumqty=0,
           status=("", ""), price=12.5):
    values = dict(exectype=exectype, orderno=orderno, networkid=networkid, orderqty=str(orderqty),
                  leavesqty=str(leavesqty), cumqty=str(cumqty), statuscode=status[0],
                  orderstatus=status[1], price=str(price), stopprice="11", ordertype="1",
                  ordercondition="3", opencloseflag="Y", pricebase="2", ordertime="213005",
                  tradedate="20250619", brokerid="F002000", investoracno="1234567",
                  exchange="CME", symbol="ES", putorcall="F", bs="B", productkind="1", note="n")
    return Ovrules.Response310([values.get(name, "") for name in R310])


def fill(exectype, execid, *, orderno="B0001", networkid="N7", cumqty=0, leavesqty=0, matchqty=1):
    values = dict(exectype=exectype, execid=execid, orderno=orderno, networkid=networkid,
                  cumqty=str(cumqty), leavesqty=str(leavesqty), matchqty=str(matchqty),
                  matchprice="12.75", pricebase="2", matchtime="213005", tradedate="20250619",
                  brokerid="F002000", investoracno="1234567", exchange="CME", symbol="ES",
                  symbol2="ES", side2="S", putorcall="F", bs="B", productkind="3")
    return Ovrules.Response311([values.get(name, "") for name in R311])


def state(record):
    return (record.orderstatus, record.statuscode, record.rawstatus, record.orderqty,
            record.matchqty, record.nomatchqty, record.delqty)


WORKING, CANCELLED, REDUCED, CHANGED = ("委託成功", "0000"), ("刪單成功", "0002"), ("減量成功", "0001"), ("改價成功", "0006")
PARTLY, FILLED = ("部份成交", "0003"), ("完全成交", "0004")

# A new order of 2 is booked as P12340001; each step is a report ("R"), a
# fill ("F") or a refusal ("X"), all carrying the sequence field as the
# service fills it to ten bytes; the booked record's state after the last.
SCENARIOS = {
    "acknowledged": ([("R", "0", dict(leavesqty=2))], (*WORKING, "12", 2, 0, 2, 0)),
    "acknowledged, then filled in two": (
        [("R", "0", dict(leavesqty=2)), ("F", "1", "E1", dict(cumqty=1, leavesqty=1)),
         ("F", "2", "E2", dict(cumqty=2, leavesqty=0))],
        (*FILLED, "1222", 2, 2, 0, 0)),
    # A fill before the acknowledgement tells what is open: nothing was removed.
    "a full-fill type with quantity still open reads partly filled": (
        [("F", "2", "E1", dict(cumqty=1, leavesqty=1))], (*PARTLY, "12", 2, 1, 1, 0)),
    # An acknowledgement that arrives after fills keeps what they did: the
    # order is partly or wholly filled, not working again with its quantity open.
    "fill before the acknowledgement": (
        [("F", "1", "E1", dict(cumqty=1, leavesqty=1)), ("R", "0", dict(leavesqty=1, cumqty=1))],
        (*PARTLY, "122", 2, 1, 1, 0)),
    "full fill before an acknowledgement that still shows it open": (
        [("F", "2", "E1", dict(cumqty=2, leavesqty=0)), ("R", "0", dict(leavesqty=2, cumqty=0))],
        (*FILLED, "122", 2, 2, 0, 0)),
    "cancelled: open never rises, filled never falls": (
        [("R", "0", dict(leavesqty=2)), ("F", "1", "E1", dict(cumqty=1, leavesqty=1)),
         ("R", "4", dict(leavesqty=2, cumqty=0))],
        (*CANCELLED, "1222", 2, 1, 1, 0)),
    "reduced": (
        [("R", "0", dict(leavesqty=2)), ("R", "5", dict(leavesqty=1))], (*REDUCED, "122", 2, 0, 1, 1)),
    "price changed": (
        [("R", "0", dict(leavesqty=2)), ("R", "m", dict(leavesqty=2, price=13.0))],
        (*CHANGED, "122", 2, 0, 2, 0)),
    "error report changes no quantity and no state": (
        [("R", "0", dict(leavesqty=2)), ("R", "8", dict(leavesqty=0, cumqty=2, status=("99", "x")))],
        (*WORKING, "122", 2, 0, 2, 0)),
    "error fill is counted as seen but changes nothing": (
        [("R", "0", dict(leavesqty=2)), ("F", "8", "E1", dict(cumqty=2))], (*WORKING, "122", 2, 0, 2, 0)),
    "the same fill twice": (
        [("F", "1", "E1", dict(cumqty=1, leavesqty=1)), ("F", "1", "E1", dict(cumqty=1, leavesqty=1))],
        (*PARTLY, "12", 2, 1, 1, 0)),
    "refused by the service": (
        [("X", "0000099", "保證金不足")], ("中台回覆錯誤:0000099 保證金不足", "9999", "1", 2, 0, 0, 0)),
}


def apply(rules, step, header="P12340001 "):
    kind, *args = step
    if kind == "R":
        return rules.parse_reply(report(args[0], **args[1]), header)
    if kind == "F":
        return rules.parse_match(fill(args[0], args[1], **args[2]), header)
    return rules.parse_error(args[0], args[1], header.strip())


@pytest.mark.parametrize("steps,expected", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_order_scenarios(steps, expected):
    rules = Ovrules()
    rules.set_beginseq("P1234")
    seq, _, _ = rules.order_send(request())
    record = rules._SeqData[seq]
    for step in steps:
        result = apply(rules, step)
        if isinstance(result, tuple):
            result = result[0]
        assert result is None or result is record
    assert state(record) == expected
    assert list(rules._SeqData) == [seq]  # found by its number: never a second record
    if any(s[0] in "RF" for s in steps):
        # Filed under the numbers the service gave it, so a replace finds it.
        assert rules._ordernoData == {"B0001": record} and rules._NetWorkidIndex == {"N7": record}


def test_a_report_updates_the_found_order_and_its_common_fields():
    rules = Ovrules()
    rules._ordernoData["B0001"] = order = FOrderReply(orderno="B0001", orderqty=2, nomatchqty=2,
                                                      seq="", rawstatus="1")
    assert rules.parse_reply(report("m", leavesqty=2, price=13.0), "") is order
    assert (order.price, order.stopprice, order.ordertype, order.ordercondition, order.opencloseflag,
            order.pricebase, order.networkid, order.ordertime, order.tradedate, order.seq,
            order.mdate) == (13.0, 11.0, "1", "3", "Y", 2, "N7", "213005", "20250619", "", MDATE)


# Reports and fills of orders that no index holds: step, header sequence ->
# state of the new record and the indexes that file it.
UNKNOWN = {
    "new order": (("R", "0", dict(orderqty=3, leavesqty=3)), " " * 10,
                  (*WORKING, "2", 3, 0, 3, 0), {"_ordernoData", "_NetWorkidIndex"}),
    "cancel after a fill": (("R", "4", dict(orderqty=2, cumqty=2)), "Q00010001 ",
                            (*FILLED, "2", 2, 2, 0, 0), {"_ordernoData", "_NetWorkidIndex", "_SeqData"}),
    "cancel": (("R", "4", dict(orderqty=2)), "", (*CANCELLED, "2", 2, 0, 0, 2), {"_ordernoData", "_NetWorkidIndex"}),
    "reduce after a partial fill": (("R", "5", dict(orderqty=3, cumqty=1, leavesqty=1)), "",
                                    (*PARTLY, "2", 3, 1, 1, 1), {"_ordernoData", "_NetWorkidIndex"}),
    "reduce": (("R", "5", dict(orderqty=3, leavesqty=1)), "", (*REDUCED, "2", 3, 0, 1, 2), {"_ordernoData", "_NetWorkidIndex"}),
    "price change": (("R", "m", dict(orderqty=3, leavesqty=3)), "", (*CHANGED, "2", 3, 0, 3, 0), {"_ordernoData", "_NetWorkidIndex"}),
    "error": (("R", "8", dict(status=("0099", "價格錯誤"), leavesqty=2), ), "",
              ("價格錯誤", "0099", "2", 2, 0, 0, 0), {"_ordernoData", "_NetWorkidIndex"}),
    "negative removal is kept": (("R", "0", dict(orderqty=1, leavesqty=2)), "",
                                 (*WORKING, "2", 1, 0, 2, -1), {"_ordernoData", "_NetWorkidIndex"}),
    "partial fill": (("F", "1", "E1", dict(cumqty=1, leavesqty=4, networkid="")), " " * 10,
                     (*PARTLY, "2", 5, 1, 4, 0), {"_ordernoData"}),
    "full fill": (("F", "2", "E1", dict(cumqty=5, leavesqty=0)), "Q00010002 ",
                  (*FILLED, "2", 5, 5, 0, 0), {"_ordernoData", "_NetWorkidIndex", "_SeqData"}),
    "error fill": (("F", "8", "E1", dict(cumqty=5)), "", ("", "", "2", 0, 0, 0, 0), {"_ordernoData", "_NetWorkidIndex"}),
}


@pytest.mark.parametrize("step,header,expected,indexes", UNKNOWN.values(), ids=UNKNOWN.keys())
def test_reports_of_unknown_orders_create_one_record(step, header, expected, indexes):
    rules = Ovrules()
    result = apply(rules, step, header)
    record = result[0] if isinstance(result, tuple) else result
    assert type(record) is FOrderReply and state(record) == expected
    assert record.seq == header and record.mdate == MDATE
    filed = {name for name in ("_SeqData", "_ordernoData", "_NetWorkidIndex")
             if record in getattr(rules, name).values()}
    assert filed == indexes
    if "_SeqData" in filed:
        assert list(rules._SeqData) == [header.strip()]


def test_fill_record_of_a_spread():
    rules = Ovrules()
    order, match = rules.parse_match(fill("1", "E1", cumqty=1, leavesqty=1), "")
    assert match == FMatchReply(brokerid="F002000", investoracno="1234567", networkid="N7",
                                matchtime="213005", orderno="B0001", subact="", productkind="3",
                                exchange="CME", symbol="ES", maturitymonthyear="", putorcall="F",
                                strikeprice="", side1="", symbol2="ES", maturitymonthyear2="",
                                putorcall2="", strikeprice2="", side2="S", bs="B", matchprice=12.75,
                                matchqty=1, matchseq="E1", pricebase=2, mdate=MDATE, note="")
    assert (order.price, order.symbol2, order.side2, order.pricebase) == (12.75, "ES", "S", 2)
    assert rules._matchData == {"E1": match}


def test_a_fill_that_fails_to_apply_is_not_counted_as_seen():
    rules = Ovrules()
    rules._ordernoData["B0001"] = order = FOrderReply(orderno="B0001", orderqty=2, nomatchqty=2,
                                                      matchqty=None, rawstatus="12")
    with pytest.raises(TypeError):
        rules.parse_match(fill("1", "E1", cumqty=1, leavesqty=1), "")
    assert rules._matchData == {}
    order.matchqty = 0
    assert rules.parse_match(fill("1", "E1", cumqty=1, leavesqty=1), "")[0] is order
    assert state(order) == (*PARTLY, "122", 2, 1, 1, 0)
    assert rules.parse_match(fill("1", "E1", cumqty=1, leavesqty=1), "") is None


def test_parse_error_reaches_a_change_through_its_own_number():
    rules = Ovrules()
    rules._ordernoData["B0001"] = order = FOrderReply(orderno="B0001", rawstatus="12")
    seq, _, _ = rules.order_send(request(exectype="m", orderno="B0001"))
    assert rules.parse_error("0000012", "已成交", f"{seq}  ") is order
    # The refusal shows on the order, which keeps its flags from before the change.
    assert (order.orderstatus, order.statuscode, order.rawstatus, order.mdate) == (
        "中台回覆錯誤:0000012 已成交", "9999", "12", MDATE)
    assert rules.parse_error("0000012", "x", "") is None and rules.parse_error("1", "x", "NOPE") is None
