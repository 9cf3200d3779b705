"""Order records that hold what a script put there: the rules compute with
the values as the interpreter would (a float stays a float, an int subclass
keeps its own arithmetic, a number beyond 64 bits stays exact), and a record
class of a script's (its own __setattr__, a property over a field) sees the
same end state as a plain record, each assignment made through it."""
import pytest

from order_logic_env import FACES, PARTLY, Domestic, Foreign

faces = pytest.mark.parametrize("face", FACES, ids=lambda f: f.name)


class Qty(int):
    """A count with arithmetic of its own: every result is a Qty again."""
    def __add__(self, other):
        return Qty(int(self) + int(other))

    __radd__ = __add__

    def __sub__(self, other):
        return Qty(int(self) - int(other))

    def __rsub__(self, other):
        return Qty(int(other) - int(self))


def booked(face, qty=3):
    seq = face.book("0", qty=qty)
    return seq, face.rules._SeqData[seq]


def walk(face, seq):
    """Acknowledged, partly filled, reduced, acknowledged again, filled."""
    face.report("0", orderno="A0001", seq=seq, orderqty=4, before=0, leaves=4)
    face.fill("E1", orderno="A0001", seq=seq, qty=1, cum=1, leaves=3)
    reduce = face.book("5", orderno="A0001", qty=1)
    face.report("5", orderno="A0001", seq=reduce, orderqty=4, before=3, leaves=2, cum=1)
    face.report("0", orderno="A0001", seq=seq, orderqty=4, before=0, leaves=4, cum=1)
    face.fill("E2", orderno="A0001", seq=seq, qty=2, cum=3, leaves=0, full=True)


def traced_class(base, how):
    """A subclass of `base` that notes every assignment to it."""
    def note(self, name, value):
        self.__dict__.setdefault("_assigned", []).append(name)

    if how == "setattr":
        def __setattr__(self, name, value):
            note(self, name, value)
            object.__setattr__(self, name, value)
        return type("Traced", (base,), {"__setattr__": __setattr__})

    def make(field):
        def read(self):
            return self.__dict__[field]

        def write(self, value):
            note(self, field, value)
            self.__dict__[field] = value
        return property(read, write)
    return type("Traced", (base,), {f: make(f) for f in ("nomatchqty", "rawstatus", "orderstatus")})


@faces
@pytest.mark.parametrize("how", ["setattr", "property"])
def test_a_record_class_of_a_scripts_ends_as_a_plain_record(face, how):
    plain_face, traced_face = face(), face()
    plain_seq, plain = booked(plain_face, 4)
    traced_seq, traced = booked(traced_face, 4)
    traced.__class__ = traced_class(type(plain), how)
    walk(plain_face, plain_seq)
    walk(traced_face, traced_seq)
    assigned = traced.__dict__.pop("_assigned")
    assert {"nomatchqty", "rawstatus", "orderstatus"} <= set(assigned)
    ends = [{k: (v, type(v)) for k, v in vars(r).items() if k != "mdate"} for r in (plain, traced)]
    assert ends[0] == ends[1]
    assert (plain.orderqty, plain.matchqty, plain.nomatchqty, plain.delqty) == (4, 3, 0, 1)


def reduced_by_one(face, seq, record):
    reduce = face.book("5", orderno="A0001", qty=1)
    face.report("5", orderno="A0001", seq=reduce, orderqty=3, before=3, leaves=2)


def filled_one(face, seq, record):
    face.fill("E1", orderno="A0001", seq=seq, qty=1, cum=1, leaves=2)


def filled_one_without_cumulative(face, seq, record):
    face.fill("E1", orderno="A0001", seq=seq, qty=1, cum=0, leaves=2)


def acknowledged_again(face, seq, record):
    face.report("0", orderno="A0001", seq=seq, orderqty=3, before=0, leaves=3)


@pytest.mark.parametrize("face,field,value,step,expected", [
    # An int subclass's own arithmetic makes the results it touches.
    (Domestic, "delqty", Qty(0), reduced_by_one, dict(delqty=(1, Qty), nomatchqty=(2, Qty))),
    (Domestic, "matchqty", Qty(0), filled_one_without_cumulative, dict(matchqty=(1, Qty), nomatchqty=(2, Qty))),
    # A float makes float results; a bool left alone stays a bool.
    (Domestic, "delqty", 0.0, reduced_by_one, dict(delqty=(1.0, float), nomatchqty=(2.0, float))),
    (Domestic, "matchqty", False, acknowledged_again, dict(matchqty=(False, bool), nomatchqty=(3, int))),
    (Foreign, "orderqty", 3.0, acknowledged_again, dict(nomatchqty=(3, int), delqty=(0.0, float))),
    # Beyond 64 bits the numbers stay exact.
    (Foreign, "orderqty", 2 ** 70, acknowledged_again, dict(nomatchqty=(3, int), delqty=(2 ** 70 - 3, int))),
    (Domestic, "delqty", -2 ** 65, filled_one, dict(matchqty=(1, int), nomatchqty=(2 ** 65 + 2, int))),
], ids=["subclass reduce", "subclass fill", "float", "bool", "float ordered", "huge ordered", "huge removed"])
def test_the_rules_compute_with_a_scripts_values_as_the_interpreter_does(face, field, value, step, expected):
    face = face()
    seq, record = booked(face, 3)
    face.report("0", orderno="A0001", seq=seq, orderqty=3, before=0, leaves=3)
    setattr(record, field, value)
    step(face, seq, record)
    for name, (number, kind) in expected.items():
        got = getattr(record, name)
        assert (got, type(got)) == (number, kind), name
