"""Order records that never lie, in both order logics: what the service
sends out of the ordinary (a fill that cannot be read, a prefix handed out
again, a late report of an old order, a replayed acknowledgement, a fill
before the acknowledgement, a refused change) never makes a record show
what the order is not."""
import pytest

from order_logic_env import (CANCELLED, FACES, FILLED, PARTLY, REDUCED, WORKING, Domestic, header)

faces = pytest.mark.parametrize("face", FACES, ids=lambda f: f.name)


def acknowledged(face, qty, orderno="A0001"):
    """A new order of `qty` lots, booked and acknowledged."""
    seq = face.book("0", qty=qty)
    record = face.report("0", orderno=orderno, seq=seq, orderqty=qty, before=0, leaves=qty)
    return seq, record


def quantities(record):
    return record.orderstatus, record.orderqty, record.matchqty, record.nomatchqty, record.delqty


# ---- a fill that cannot be read ------------------------------------------------------

@faces
@pytest.mark.parametrize("field,text", [
    ("matchqty", "abc"), ("matchqty", "2x"), ("matchqty", "１"), ("matchqty", "1" * 23),
    ("cumqty", "nan"), ("leavesqty", "1e400"), ("matchprice", "nan"), ("matchprice", "1e400"),
    ("matchprice", "abc"),
    # A count with a fraction is no count: cut to a whole one it would lose lots.
    ("matchqty", "2.9"), ("matchqty", "0.5"), ("cumqty", "1.5"), ("leavesqty", "0.5"),
])
def test_a_fill_that_cannot_be_read_changes_nothing_and_its_resend_is_applied(face, field, text):
    face = face()
    seq, record = acknowledged(face, 2)
    before = dict(vars(record))
    with pytest.raises((ValueError, OverflowError)):
        face.fill("E1", orderno="A0001", seq=seq, qty=1, cum=1, leaves=1, **{field: text})
    assert vars(record) == before and face.rules._matchData == {}
    order, fill = face.fill("E1", orderno="A0001", seq=seq, qty=1, cum=1, leaves=1)
    assert order is record and fill.matchqty == 1
    assert quantities(record) == (PARTLY, 2, 1, 1, 0)


@faces
def test_a_fill_sent_again_with_its_quantity_mended_counts_every_lot(face):
    face = face()
    seq, record = acknowledged(face, 3)
    with pytest.raises(ValueError, match="not a whole number: '2.9'"):
        face.fill("E1", orderno="A0001", seq=seq, qty="2.9", cum="2.9", leaves="0.1")
    order, fill = face.fill("E1", orderno="A0001", seq=seq, qty=3, cum=3, leaves=0, full=True)
    assert fill.matchqty == 3 and quantities(record) == (FILLED, 3, 3, 0, 0)


@faces
@pytest.mark.parametrize("field", ["leavesqty", "befsqty", "cumqty", "orderqty"])
def test_a_report_with_a_fractional_count_changes_nothing(face, field):
    if face is Domestic and field == "cumqty":
        pytest.skip("the domestic rules read no cumulative figure from a report")
    face = face()
    seq, record = acknowledged(face, 3)
    before = dict(vars(record))
    reduce = face.book("5", orderno="A0001", qty=1)
    booked = dict(vars(record))
    values = dict(orderqty=3, before=3, leaves=2, cum=0)
    raw = {"before": "befsqty", "leaves": "leavesqty", "cum": "cumqty"}
    key = next((k for k, v in raw.items() if v == field), field)
    values[key] = "1.5"
    with pytest.raises(ValueError, match="not a whole number"):
        face.report("5", orderno="A0001", seq=reduce, **values)
    assert vars(record) == booked and before["matchqty"] == record.matchqty


# ---- a fill and a working-order reload ------------------------------------------------

def reloaded(record, *, filled, open_):
    """What the working-order reload does to the record the indexes hold: the
    web's figures, which may already count fills still on their way."""
    record.matchqty, record.nomatchqty = filled, open_


@faces
@pytest.mark.parametrize("steps,expected", [
    # The web showed the fill before its report came: it is not counted again.
    ([("reload", 1, 1), ("fill", "E1", 1, 1, 1)], (PARTLY, 2, 1, 1)),
    ([("reload", 2, 0), ("fill", "E1", 1, 1, 1), ("fill", "E2", 1, 2, 0)], (FILLED, 2, 2, 0)),
    ([("fill", "E1", 1, 1, 1), ("reload", 1, 1), ("fill", "E2", 1, 2, 0)], (FILLED, 2, 2, 0)),
    ([("reload", 1, 1), ("fill", "E2", 1, 2, 0), ("fill", "E1", 1, 1, 1)], (FILLED, 2, 2, 0)),
    # Out of order, no reload: the cumulative figures still add up.
    ([("fill", "E2", 1, 2, 0), ("fill", "E1", 1, 1, 1)], (FILLED, 2, 2, 0)),
    # A fill without a cumulative figure still counts its lots.
    ([("fill", "E1", 1, 0, 1), ("fill", "E2", 1, 0, 0)], (FILLED, 2, 2, 0)),
], ids=["reload-then-fill", "reload-then-both", "fill-reload-fill", "reload-then-late-first",
        "out-of-order", "no-cumulative"])
def test_a_fill_counts_once_whatever_a_reload_showed(face, steps, expected):
    face = face()
    seq, record = acknowledged(face, 2)
    for step in steps:
        if step[0] == "reload":
            reloaded(record, filled=step[1], open_=step[2])
        else:
            _, execid, qty, cum, leaves = step
            face.fill(execid, orderno="A0001", seq=seq, qty=qty, cum=cum, leaves=leaves, full=leaves == 0)
    assert (record.orderstatus, record.orderqty, record.matchqty, record.nomatchqty) == expected


@faces
@pytest.mark.parametrize("field,value", [
    ("matchqty", "1"), ("matchqty", None), ("matchqty", True), ("matchqty", -1), ("cumqty", 1.5),
    ("matchprice", float("inf")), ("matchprice", "100"), ("matchprice", False),
])
def test_a_fill_record_holding_no_number_is_refused_before_anything_changes(face, field, value):
    """The same at the logic's own door, for a record built or changed by hand."""
    face = face()
    seq, record = acknowledged(face, 2)
    before = dict(vars(record))
    names = face.fill_fields
    fields = ["1" if name in ("matchqty", "cumqty", "leavesqty") else "" for name in names]
    fields[names.index("execid")], fields[names.index("orderno")] = "E1", "A0001"
    fill = getattr(face.logic, face.fill_record)(fields)
    setattr(fill, field, value)
    with pytest.raises(ValueError, match=f"'{field}'"):
        face.rules.parse_match(fill, header(seq))
    assert vars(record) == before and face.rules._matchData == {}


# ---- sequence numbers and the order number --------------------------------------------

@faces
def test_a_prefix_handed_out_again_continues_its_series(face):
    rules = face().rules
    rules.set_beginseq("P1234")
    assert [rules.getseq(), rules.getseq()] == ["P12340001", "P12340002"]
    rules.set_beginseq(" P1234 ")
    assert rules.getseq() == "P12340003"
    rules.set_beginseq("Q5678")
    assert rules.getseq() == "Q56780001"
    rules.set_beginseq("P1234")
    assert rules.getseq() == "P12340004"


@faces
def test_a_late_fill_of_an_old_order_after_a_reconnect_with_the_same_prefix(face):
    face = face()
    face.rules.set_beginseq("P1234")
    old_seq, old = acknowledged(face, 2, "A0001")
    face.rules.set_beginseq("P1234")                      # the service hands out the same prefix
    new_seq, new = acknowledged(face, 3, "A0002")
    assert new_seq != old_seq
    face.fill("E1", orderno="A0001", seq=old_seq, qty=2, cum=2, leaves=0, full=True)
    assert quantities(old) == (FILLED, 2, 2, 0, 0)
    assert quantities(new) == (WORKING, 3, 0, 3, 0)
    assert face.orders() == {"A0001": old, "A0002": new}


@faces
def test_the_order_number_decides_when_a_sequence_number_names_another_order(face):
    face = face()
    face.rules.set_beginseq("P1234")
    seq_a, a = acknowledged(face, 2, "A0001")
    seq_b, b = acknowledged(face, 2, "A0002")
    # A fill and a report of order A carrying B's number in the frame.
    face.fill("E1", orderno="A0001", seq=seq_b, qty=1, cum=1, leaves=1)
    assert (a.matchqty, b.matchqty) == (1, 0)
    # A fill of an order this logic never saw, under B's number: a record of its own.
    stranger, _ = face.fill("E2", orderno="Z0009", seq=seq_b, qty=1, cum=1, leaves=0, full=True)
    assert stranger is not b and (b.orderno, b.matchqty) == ("A0002", 0)
    assert face.orders() == {"A0001": a, "A0002": b, "Z0009": stranger}
    assert face.rules._SeqData[seq_b] is b
    if isinstance(face, Domestic):   # reports name their request by oriseq
        face.report("4", orderno="A0001", seq=seq_b, orderqty=2, before=1, leaves=0)
    else:
        face.report("4", orderno="A0001", seq=seq_b, orderqty=2, before=1, leaves=0, cum=1)
    assert quantities(a) == (CANCELLED, 2, 1, 0, 1)
    assert quantities(b) == (WORKING, 2, 0, 2, 0)


# ---- a replayed or late acknowledgement -------------------------------------------------

def fill_all(face, seq, qty):
    face.fill("E1", orderno="A0001", seq=seq, qty=qty, cum=qty, leaves=0, full=True)


def fill_one(face, seq, qty):
    face.fill("E1", orderno="A0001", seq=seq, qty=1, cum=1, leaves=qty - 1)


def cancel(face, seq, qty):
    seq = face.book("4", orderno="A0001")
    face.report("4", orderno="A0001", seq=seq, orderqty=qty, before=qty, leaves=0)


def reduce_one(face, seq, qty):
    seq = face.book("5", orderno="A0001", qty=1)
    face.report("5", orderno="A0001", seq=seq, orderqty=qty, before=qty, leaves=qty - 1)


@faces
@pytest.mark.parametrize("history,expected", [
    (fill_all, (FILLED, 3, 3, 0, 0)),
    (cancel, (CANCELLED, 3, 0, 0, 3)),
    (fill_one, (PARTLY, 3, 1, 2, 0)),
    (reduce_one, (None, 3, 0, 2, 1)),
], ids=["filled", "cancelled", "partly filled", "reduced"])
def test_a_replayed_acknowledgement_never_reopens_the_order(face, history, expected):
    face = face()
    seq, record = acknowledged(face, 3)
    history(face, seq, 3)
    status = record.orderstatus
    for _ in range(2):
        face.report("0", orderno="A0001", seq=seq, orderqty=3, before=0, leaves=3)
        assert quantities(record)[1:] == expected[1:]
        assert record.orderstatus == (expected[0] or status) or (
            expected[0] is None and record.orderstatus in (REDUCED, WORKING))
    assert face.orders() == {"A0001": record}


@faces
def test_a_fill_before_the_acknowledgement_removes_nothing(face):
    face = face()
    seq = face.book("0", qty=3)
    order, _ = face.fill("E1", orderno="A0001", seq=seq, qty=1, cum=1, leaves=2)
    assert order is face.rules._SeqData[seq] and quantities(order) == (PARTLY, 3, 1, 2, 0)
    face.report("0", orderno="A0001", seq=seq, orderqty=3, before=0, leaves=3)
    assert quantities(order) == (PARTLY, 3, 1, 2, 0)
    face.fill("E2", orderno="A0001", seq=seq, qty=2, cum=3, leaves=0, full=True)
    assert quantities(order) == (FILLED, 3, 3, 0, 0)


# ---- a refused change ---------------------------------------------------------------------

@faces
@pytest.mark.parametrize("exectype", ["m", "4", "5"])
def test_a_refused_change_gives_the_order_its_terms_back(face, exectype):
    face = face()
    seq, record = acknowledged(face, 3)
    record.note = "first"
    terms = ("price", "ordertype", "ordercondition", "note", "rawstatus")
    before = {name: getattr(record, name) for name in terms}
    change = face.book(exectype, orderno="A0001", qty=1, price=101.5, ordertype="M", condition="I",
                       note="second")
    assert record.note == "second"
    assert face.refuse(change) is record
    assert {name: getattr(record, name) for name in terms} == before
    assert (record.statuscode, record.orderstatus) == ("9999", "中台回覆錯誤:0000012 價格超出範圍")
    assert quantities(record)[1:] == (3, 0, 3, 0)


@faces
def test_a_refusal_keeps_what_a_report_said_since(face):
    face = face()
    seq, record = acknowledged(face, 3)
    first = face.book("m", orderno="A0001", price=101.5)
    second = face.book("m", orderno="A0001", price=102.0)
    kind = "m"
    face.report(kind, orderno="A0001", seq=first, orderqty=3, before=3, leaves=3, price=101.5)
    face.refuse(second)
    assert record.price == 101.5
