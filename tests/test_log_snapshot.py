"""Log lines holding a value's repr, written from a copy taken at the call:
the file is byte for byte what the direct road writes."""
import base64
import dataclasses
import datetime
import json
import sys
import time
import urllib.parse

import pytest

from velmora.core import logger as logger_module
from velmora.core.logger import BackgroundLogger
from velmora.trade.hmrecs import DOrderObject

from test_client_skeleton import PASSWORD, TOKEN, probe, service  # noqa: F401  (fixtures)


@dataclasses.dataclass
class Basket:  # a script's own data class: its generated repr is copied too
    name: str
    items: list
    inner: object = None


class Shown(Basket):
    def __repr__(self):  # a script's own repr: the direct road
        return f"Shown<{self.name}>"


def order(note):
    return DOrderObject(actno="1234567", subactno="", productid="TXFA5", bs="B", ordertype="L",
                        price=22500.0, orderqty=1, ordercondition="R", opencloseflag="0", note=note)


def calls():
    """(prefix, value, suffix, change) in call order; `change` alters the
    value after the call, which the line must not show."""
    looped = [1]
    looped.append(looped)
    replaced = dataclasses.make_dataclass("Replaced", [("a", int)])
    replaced.__repr__ = lambda self: "replaced"
    nested = Basket("outer", [["a", 1], [2.5, None, b"x\n\x00"], ()], Basket("in", [True, 10**30]))
    yield "order ", order("bench"), " begin", lambda o: setattr(o, "note", "changed")
    yield "order ", order(f"pw {PASSWORD} tok {TOKEN}"), " begin", None
    yield "order ", order("換行\n分隔\u2028c1\x85del\x7f"), " begin", None
    yield "order ", order("lone \ud800 surrogate"), " begin", None
    yield "order -seq 12345000001 data ", b"0000000000\x01\xff" + PASSWORD.encode(), "", None
    yield "wirelink_on_message -function b'300' reply ", ["a", "中文", PASSWORD, ""], "", lambda v: v.append("x")
    yield "nested ", nested, " end", lambda v: v.items[0].append("late")
    yield "tuple ", (1, -0.0, float("nan"), float("inf"), False, None, "t"), "", None
    yield "own repr ", Shown("s", []), "", None
    yield "dict ", {"k": [1, 2]}, "", lambda v: v.update(k=3)
    yield "looped ", looped, "", None
    yield "replaced ", replaced(1), "", None
    yield "set ", {1}, "", None
    yield type("Text", (str,), {})("str subclass prefix "), 3, type("Text", (str,), {})(" suffix"), None


def write(p, road, path):
    p.logger.close()
    p.logger = BackgroundLogger(str(path.parent), log_file_name=path.name)
    for prefix, value, suffix, change in calls():
        getattr(p, road)(prefix, value, suffix)
        if change:
            change(value)
    p.logger.close()
    logger_module.flush()
    return path.read_bytes().split(b"\n")


def stamp(line):
    return datetime.datetime.strptime(line[1:24].decode(), "%Y-%m-%d %H:%M:%S.%f")


def test_copied_values_write_what_the_direct_road_writes(probe, workdir):
    p, _ = probe(connect=False)
    copied = write(p, "log_snapshot", workdir / "logs" / "snapshot.txt")
    direct = write(p, "log_direct", workdir / "logs" / "direct.txt")
    assert [line[26:] for line in copied] == [line[26:] for line in direct]
    assert len(copied) == 15 and copied[-1] == b""
    assert [line[:1] + line[24:26] for line in copied[:-1]] == [b"[] "] * 14
    body = b"\n".join(copied)
    assert PASSWORD.encode() not in body and TOKEN.encode() not in body
    assert b"note='bench'" in body and b"changed" not in body and b"late" not in body
    assert b"\\n" in body and b"\\u2028" in body and b"\\x85" in body


def test_the_stamp_is_the_time_of_the_call_and_lines_keep_their_order(probe, workdir):
    p, _ = probe(connect=False)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(5.0)  # the writer cannot take the GIL while this thread runs
    try:
        p.logger.log("before")
        p.log_snapshot("copied ", order("x"), "")
        until = time.monotonic() + 0.05
        while time.monotonic() < until:
            pass
        p.logger.log("after")
    finally:
        sys.setswitchinterval(interval)
    path = p.logger.path
    p.logger.close()
    logger_module.flush()
    lines = open(path, "rb").read().split(b"\n")[:-1]
    assert [line[26:26 + 6] for line in lines] == [b"before", b"copied", b"after"]
    assert (stamp(lines[2]) - stamp(lines[1])).total_seconds() >= 0.04


def test_a_closed_or_missing_log_takes_nothing(probe, workdir):
    p, _ = probe(connect=False)
    path = p.logger.path
    p.logger.log("open")
    p.logger.close()
    p.log_snapshot("after close ", order("x"), "")
    p.logger = None
    p.log_snapshot("no log ", order("x"), "")
    logger_module.flush()
    assert open(path, "rb").read().endswith(b"] open\n")


def test_a_logger_of_another_kind_gets_the_text(probe):
    p, _ = probe(connect=False)
    lines = []
    p.logger.close()
    p.logger = type("Lines", (), {"log": lambda self, text: lines.append(text), "close": lambda self: None})()
    p.log_snapshot("order ", order(PASSWORD), " begin")
    assert lines == ["order " + repr(order("******")) + " begin"]


def test_many_threads_interleaving_both_roads_keep_whole_lines(probe, workdir):
    import threading
    p, _ = probe(connect=False)

    def run(n):
        for i in range(300):
            if i % 2:
                p.log_snapshot(f"t{n} ", order(f"n{i}"), " end")
            else:
                p.logger.log(f"t{n} direct {i}")

    threads = [threading.Thread(target=run, args=(n,)) for n in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    path = p.logger.path
    p.logger.close()
    logger_module.flush()
    lines = open(path, encoding="utf-8").read().splitlines()
    for n in range(6):
        mine = [line.split("] ", 1)[1] for line in lines if f"] t{n} " in line]
        assert mine == [f"t{n} " + repr(order(f"n{i}")) + " end" if i % 2 else f"t{n} direct {i}"
                        for i in range(300)]


# ---- lines whose text is made at the call and masked on the writer ----------------------


@dataclasses.dataclass
class Quiet:  # a field kept out of its repr, a nested class's qualified name
    @dataclasses.dataclass
    class Inner:
        code: object

    shown: object
    hidden: str = dataclasses.field(default="hidden", repr=False)


def forms(secret):
    return [secret, json.dumps(secret)[1:-1], json.dumps(secret, ensure_ascii=False)[1:-1],
            urllib.parse.quote(secret, safe=""), urllib.parse.quote_plus(secret),
            base64.b64encode(secret.encode()).decode(),
            base64.urlsafe_b64encode(secret.encode()).decode().rstrip("=")]


VALUES = {
    "secret forms in a record": order(" | ".join(forms(PASSWORD) + forms(TOKEN))),
    "secret forms in a list": ["x" + f + "y" for f in forms(PASSWORD)] + [TOKEN.encode()],
    "text and controls": ["換行\n分隔\u2028c1\x85del\x7f\t", "it's", 'say "hi"', "both '\"", "back\\slash", ""],
    "bytes": [bytes(range(256)), b"it's", b'say "hi"', b"both '\"", b""],
    "numbers": [0, -7, 10**40, -(10**25), 1.5, -0.0, 1e300, 1e-7, float("nan"), float("-inf"), True, None,
                22500.0, -3.0, 0.0, 2.0**53 - 1, 2.0**53, -(2.0**53), 1e16, 6000.25, 6000.25, 0.1, 0.1 + 0.2],
    "nested": Basket("outer", [["a", (1,)], (), (2.5, None, b"x\n\x00'")],
                     Basket("in", [Quiet(Quiet.Inner(3))], Quiet([]))),
    "a field of another kind": Basket("uncovered", [datetime.date(2024, 1, 2), {"k": PASSWORD}]),
    "a script's own repr": Shown("s", [PASSWORD]),
    "a script's own repr inside": Basket("holds", [Shown("in", [])]),
    "a lone surrogate": ["lone \udc80 surrogate", PASSWORD],
    # bytes and lists of texts: copied as their bytes, their repr made on the writer
    "every byte": bytes(range(256)) + PASSWORD.encode(),
    "bytes with both quotes": b"it's \"q\" \\",
    "bytes with a single quote": b"it's " + TOKEN.encode(),
    "empty bytes": b"",
    "texts": ["換行\n分隔\u2028c1\x85del\x7f\t\x00\x1f", "it's", 'say "hi"', "both '\"", "back\\slash", "",
              "x" + PASSWORD + "y", TOKEN, json.dumps(PASSWORD)[1:-1],
              "\xa0nbsp\xadsoft\u200bzw\ufeffbom\U0001f600\U000e0001\u0300\ud7ff\ue000\U0010ffff"],
    "every character": ["".join(map(chr, [*range(0xD800), *range(0xE000, 0x30000), *range(0xE0000, 0x110000, 7)]))],
    "no texts": [],
    "a text of a subclass": ["plain", type("Text", (str,), {})("sub"), PASSWORD],
}


@pytest.mark.parametrize("value", VALUES.values(), ids=VALUES.keys())
@pytest.mark.parametrize("secrets", [True, False], ids=["secrets", "no secrets"])
def test_lines_made_at_the_call_write_what_python_writes(probe, workdir, value, secrets):
    p, _ = probe(connect=False)
    if not secrets:
        p._usersettings.ca_password = p._usersettings.technical_analysis_token = None
    prefix, suffix = f"order {PASSWORD} ", " begin\n\u2029"
    expected = prefix + repr(value) + suffix
    path = p.logger.path
    p.log_snapshot(prefix, value, suffix)
    p._wirelink_on_alive(expected)  # a plain line: masked on the writer too
    p.logger.log(p.scrub(expected))  # the text masked here, as a script sees it
    p.logger.close()
    logger_module.flush()
    lines = open(path, "rb").read().split(b"\n")
    assert len(lines) == 4 and lines[-1] == b""
    assert lines[0][26:] == lines[1][26:] == lines[2][26:]
    assert (PASSWORD.encode() not in lines[0] and TOKEN.encode() not in lines[0]) == secrets


def repr_set_on_the_class(cls):
    cls.__repr__ = lambda self: "set on the class"


def repr_code_swapped(cls):
    first = second = None  # the generated repr's function holds two free names

    def swapped(self):
        return f"code swapped {first}{second}"
    cls.__repr__.__code__ = swapped.__code__


def field_given_by_the_class(cls):
    cls.a = property(lambda self: "from a property")


@pytest.mark.parametrize("change", [repr_set_on_the_class, repr_code_swapped, field_given_by_the_class])
def test_a_record_class_changed_between_two_lines_writes_what_python_writes(probe, change):
    p, _ = probe(connect=False)
    cls = dataclasses.make_dataclass("Changing", [("a", str), ("b", int)])
    record = cls("x", 1)
    path = p.logger.path
    p.log_snapshot("before ", record, "")
    change(cls)
    expected = "after " + repr(record)
    p.log_snapshot("after ", record, "")
    p.logger.close()
    logger_module.flush()
    lines = open(path, encoding="utf-8").read().splitlines()
    assert lines[0].endswith("before Changing(a='x', b=1)") and lines[1].endswith(expected)
