"""Frames of the order, futures market-data and securities market-data services."""
import dataclasses
import datetime as dt
import struct
import sys

import pytest

from velmora.core import wireplan
from velmora.core.common import Common
from velmora.core.wireplan import EqtapeSpec, QuoteSpec, Raw, Server, ServiceSpec

LITTLE = sys.byteorder == "little"


def length_bytes(n):
    return n.to_bytes(2, "big" if LITTLE else "little")


@pytest.fixture
def clock(monkeypatch):
    """Pins the frame builders' clock; returns a setter."""
    state = {"now": dt.datetime(2026, 1, 1, 9, 5, 3, 4567)}

    class FixedClock(dt.datetime):
        @classmethod
        def now(cls, tz=None):
            return state["now"]

    monkeypatch.setattr(wireplan, "datetime", FixedClock)
    return lambda *args: state.update(now=dt.datetime(2026, 1, 1, *args))


def test_raw_codes_in_order():
    assert next(iter(vars(Raw))) == "__module__"  # as a class statement lays it out
    names = [n for n in vars(Raw) if not n.startswith("_")]
    assert names == ["HEADER_LENGTH", "END_LENGTH", "HEAD_CONNECTING", "HEAD_CONNECTED",
                     "HEAD_ALIVE", "HEAD_MSG", "HEAD_VIPMSG", "END", "get_body_len"]
    assert (Raw.HEADER_LENGTH, Raw.END_LENGTH) == (50, 1)
    assert [Raw.HEAD_CONNECTING, Raw.HEAD_CONNECTED, Raw.HEAD_ALIVE, Raw.HEAD_MSG,
            Raw.HEAD_VIPMSG, Raw.END] == [b"\x01", b"\x02", b"\x13", b"\x11", b"0", b"\n"]


@pytest.mark.parametrize("time,digits", [
    ((9, 5, 3, 4567), b"090503004"),
    ((23, 59, 59, 999999), b"235959999"),
    ((0, 0, 0, 500), b"000000000"),
])
def test_message_time_is_cut_not_rounded(clock, time, digits):
    clock(*time)
    assert ServiceSpec.alive()[1:10] == digits
    assert QuoteSpec.alive("API")[1:10] == digits
    assert EqtapeSpec.alive("API")[1:10] == digits


def test_service_alive_worked_example(clock):
    frame = ServiceSpec.alive()
    assert frame == (b"\x13" + b"090503004" + b"090503004 " + b"   " + b"API" + b"0000000"
                     + b"0" + b" " * 14 + b"\x00\x00" + b"\n")
    assert len(frame) == 51
    header = ServiceSpec.Header(*struct.unpack(ServiceSpec.HEADER_FORMAT, frame[:50]))
    assert header.head == Raw.HEAD_ALIVE and header.encode == b"0" and header.length == 0


def test_service_connecting_transforms_after_header(clock):
    frame = ServiceSpec.connecting(b"user01")
    plain = Common.bit_array_to_shift_right(50, frame)
    assert plain[:50] == frame[:50]
    assert plain == (b"\x01" + b"090503004" + b"0" + b" " * 9 + b"   " + b"API" + b"0000000"
                     + b"1" + b" " * 14 + length_bytes(6) + b"user01" + b"\n")
    empty = ServiceSpec.connecting(b"")
    assert len(empty) == 51 and empty[48:] == b"\x00\x00\n"


@pytest.mark.parametrize("function,seq,seq_field,function_field", [
    ("200", b"abc", b"abc       ", b"200"),
    ("SU1", b"0123456789AB", b"0123456789", b"SU1"),
    ("20", b"1", b"1         ", b"20 "),
])
def test_service_msg_fields(clock, function, seq, seq_field, function_field):
    sent, plain = ServiceSpec.msg(function, seq, b"x")
    assert plain[:1] == Raw.HEAD_VIPMSG and plain[10:20] == seq_field
    assert plain[20:23] == function_field and plain[33:34] == b"1"
    assert plain[48:50] == length_bytes(1) and plain[-1:] == b"\n"
    assert Common.bit_array_to_shift_right(50, sent) == plain
    assert sent[:50] == plain[:50] and sent[-1:] == b"\n"


class MarkingShifter:
    """A shifter of a script's own: the sent frame is what it returns."""
    calls = []

    @staticmethod
    def bit_array_to_shift_left(header_length, frame):
        MarkingShifter.calls.append((header_length, frame))
        return b"shifted:" + frame


@pytest.mark.parametrize("replace", ["method", "class"])
def test_service_msg_shifts_through_common_as_it_stands(monkeypatch, clock, replace):
    MarkingShifter.calls.clear()
    if replace == "method":
        monkeypatch.setattr(Common, "bit_array_to_shift_left", MarkingShifter.bit_array_to_shift_left)
    else:
        monkeypatch.setattr(wireplan, "Common", MarkingShifter)
    sent, plain = ServiceSpec.msg("200", b"7", b"body")
    assert MarkingShifter.calls == [(50, plain)] and sent == b"shifted:" + plain
    monkeypatch.undo()
    sent, plain = ServiceSpec.msg("200", b"7", b"body")
    assert Common.bit_array_to_shift_right(50, sent) == plain and sent != plain


def test_body_length_limit():
    _, plain = ServiceSpec.msg("200", b"1", b"a" * 65535)
    assert plain[48:50] == b"\xff\xff"
    assert Raw.get_body_len(plain) == 65535
    with pytest.raises(struct.error):
        ServiceSpec.msg("200", b"1", b"a" * 65536)
    with pytest.raises(struct.error):
        ServiceSpec.connecting(b"a" * 65536)


def test_get_body_len_reads_host_order():
    header = bytes(48) + b"\x01\x02"
    assert Raw.get_body_len(header) == (258 if LITTLE else 513)
    with pytest.raises(IndexError):
        Raw.get_body_len(bytes(49))


def interleaved(data):
    return bytes(b for x in data for b in (x, 0xEE))


@pytest.mark.parametrize("layout,buffer", [
    ("bytearray", lambda frame: bytearray(frame)),
    ("memoryview", lambda frame: memoryview(frame)),
    ("2-D", lambda frame: memoryview(frame).cast("B", (len(frame) // 3, 3))),
    # Logical order differs from memory order: read through the strides.
    ("reversed", lambda frame: memoryview(frame[::-1])[::-1]),
    ("strided", lambda frame: memoryview(interleaved(frame))[::2]),
    ("reversed strided", lambda frame: memoryview(interleaved(frame[::-1]))[::-1][1::2]),
])
def test_get_body_len_reads_any_buffer_in_logical_order(layout, buffer):
    frame = bytes(range(48)) + b"\x01\x02" + b"\x00" * 258 + b"\n"
    view = buffer(frame)
    assert bytes(view) == frame
    assert Raw.get_body_len(view) == (258 if LITTLE else 513)
    # Too short in logical length, whatever memory lies before it.
    with pytest.raises(IndexError):
        Raw.get_body_len(memoryview(bytes(300))[:-50:-1])


@pytest.mark.parametrize("call,error", [
    (lambda: ServiceSpec.connecting("text"), TypeError),
    (lambda: ServiceSpec.msg("200", "seq", b""), struct.error),
    (lambda: ServiceSpec.msg(200, b"1", b""), AttributeError),
    (lambda: ServiceSpec.msg("200", b"1", "body"), TypeError),
    (lambda: QuoteSpec.data("API", "$", "20", "1", "TXF"), struct.error),
    (lambda: QuoteSpec.data("API", b"$$", "20", "1", "TXF"), struct.error),
    (lambda: QuoteSpec.data(1, QuoteSpec.HEAD_QUERY, "20", "1", "TXF"), AttributeError),
    (lambda: QuoteSpec.msg("API", "1", "body"), TypeError),
    (lambda: EqtapeSpec.data("API", EqtapeSpec.HEAD_QUERY, "\x01", "2330"), TypeError),
    (lambda: EqtapeSpec.data("API", "\xa6", EqtapeSpec.TransCode.Data01, "2330"), struct.error),
])
def test_builders_raise_and_build_nothing(call, error):
    with pytest.raises(error):
        call()


# Several faulty arguments: the builders meet them in the packer's order (user
# id, body, length, head), so the first one met is the one reported.
@pytest.mark.parametrize("call,error", [
    (lambda: ServiceSpec.msg(200, "seq", b""), AttributeError),
    (lambda: ServiceSpec.msg("200", 5, b""), AttributeError),
    (lambda: ServiceSpec.msg("200", "seq", None), TypeError),
    (lambda: QuoteSpec.data(1, "$", "20", "1", "TXF"), AttributeError),
    (lambda: QuoteSpec.data("API", "$", 20, "1", "TXF"), AttributeError),
    (lambda: QuoteSpec.ovrecs("API", "$", "PT", "CME", "ES", "202612", "", 1), AttributeError),
    (lambda: EqtapeSpec.data(1, "$", b"\x01", "2330"), AttributeError),
    (lambda: EqtapeSpec.data("API", "$", "\x01", 2330), TypeError),
    (lambda: EqtapeSpec.data("API", "$", b"\x01", 2330), AttributeError),
])
def test_builders_report_the_first_fault_met(call, error):
    with pytest.raises(error):
        call()


def test_xdata_reads_function_after_the_user_id(monkeypatch):
    monkeypatch.delattr(wireplan, "function")
    with pytest.raises(AttributeError):
        QuoteSpec.xdata(1, QuoteSpec.HEAD_QUERY, "X020", "1", "TXFAX4")


def test_quote_alive_and_connecting_worked_example(clock):
    clock(9, 5, 3, 123456)
    alive = QuoteSpec.alive("API")
    assert alive == b"\x13" + b"090503123" + b" " * 18 + b"API" + b" " * 17 + b"\x00\x00\n"
    assert QuoteSpec.connecting("API") == b"\x01" + alive[1:]


@pytest.mark.parametrize("userid,field", [
    ("API", b"API" + b" " * 17),
    ("A" * 25, b"A" * 20),
    ("臺" * 7, ("臺" * 7).encode()[:20]),  # cut inside a character
])
def test_quote_userid_field(userid, field):
    assert QuoteSpec.alive(userid)[28:48] == field


@pytest.mark.parametrize("args,body", [
    (("20", "1", "TXFA4"), b"201TXFA4" + b" " * 15),
    (("", "", ""), b" " * 23),
    (("20", "1", "X" * 24), b"201" + b"X" * 24),
])
def test_quote_data_body(args, body):
    frame = QuoteSpec.data("API", QuoteSpec.REG_ITEM, *args)
    assert frame[0:1] == QuoteSpec.REG_ITEM and frame[50:-1] == body
    assert frame[48:50] == length_bytes(len(body)) and frame[-1:] == Raw.END


def test_quote_separated_bodies(monkeypatch):
    frame = QuoteSpec.ovrecs("API", QuoteSpec.FHEAD_QUERY, "", "", "", "", "", "")
    assert frame[50:-1] == b"\x01" * 5 and frame[48:50] == length_bytes(5)
    frame = QuoteSpec.ovrecs("API", QuoteSpec.FREG_ITEM, "PT", "CME", "ES", "202612", "", "")
    assert frame[50:-1] == b"PT\x01CME\x01ES\x01202612\x01\x01"
    frame = QuoteSpec.xdata("API", QuoteSpec.HEAD_QUERY, "X020", "1", "TXFAX4")
    assert frame[50:-1] == wireplan.function.encode() + b"\x01X020\x011\x01TXFAX4"
    monkeypatch.delattr(wireplan, "function")
    with pytest.raises(NameError):
        QuoteSpec.xdata("API", QuoteSpec.HEAD_QUERY, "X020", "1", "TXFAX4")


def test_quote_msg(clock):
    frame = QuoteSpec.msg("API", "1", b"")
    assert len(frame) == 51 and frame[:1] == Raw.HEAD_MSG
    assert frame[10:20] == b"090503004 " and frame[20:23] == b"1  " and frame[23:26] == b"API"
    assert frame[26:48] == b"0000000" + b"0" + b" " * 14 and frame[48:] == b"\x00\x00\n"


def test_eqtape_frames(clock):
    clock(9, 5, 3, 123456)
    alive = EqtapeSpec.alive("API")
    assert alive == (b"\xa3" + b"090503123" + b" " * 18 + b"API" + b" " * 15 + b"  "
                     + b"\x00\x00\xaa")
    assert EqtapeSpec.connecting("API") == b"\xa1" + alive[1:]
    query = EqtapeSpec.data("API", EqtapeSpec.HEAD_QUERY, EqtapeSpec.TransCode.Data01, "2330")
    assert len(query) == 74 and query[46:48] == b"  " and query[48:50] == length_bytes(23)
    assert query[50:-1] == b"\x01  2330" + b" " * 16 and query[-1:] == b"\xaa"
    otc = EqtapeSpec.data("API", EqtapeSpec.REG_ITEM, EqtapeSpec.TransCode.OTC_Data11, "")
    assert otc[50:53] == b"   " and len(otc) == 74
    assert EqtapeSpec.alive("U" * 19)[28:48] == b"U" * 18 + b"  "


def test_eqtape_transaction_codes():
    codes = {n: v for n, v in vars(EqtapeSpec.TransCode).items() if not n.startswith("_")}
    assert codes == {"Data01": b"\x01", "Data03": b"\x03", "Data06": b"\x06", "Data10": b"\x0a",
                     "Data12": b"\x0c", "OTC_Data01": b"\x16", "OTC_Data03": b"\x18",
                     "OTC_Data06": b"\x1b", "OTC_Data11": b"\x20", "OTC_Data12": b"\x21"}


@pytest.mark.parametrize("record,fields", [
    (ServiceSpec.Header, ["head", "messagetime", "seq", "function", "systemcode", "returnCode",
                          "encode", "data", "length"]),
    (QuoteSpec.Header, ["head", "messagetime", "oldseq", "newseq", "userid", "length"]),
    (EqtapeSpec.Header, ["head", "messagetime", "oldseq", "newseq", "userid", "transcode",
                         "ordersrc", "length"]),
    (QuoteSpec.Data, ["type", "productkind", "productid"]),
])
def test_header_records_are_data_classes(record, fields):
    assert [f.name for f in dataclasses.fields(record)] == fields
    values = list(range(len(fields)))
    first, second = record(*values), record(**dict(zip(fields, values)))
    assert first == second and first is not second
    assert repr(first).startswith(record.__qualname__ + "(" + fields[0] + "=0, ")
    with pytest.raises(TypeError):
        hash(first)
    with pytest.raises(TypeError):
        record(*values[:-1])


class DictSubclass(dict):
    pass


def test_server_entry():
    row = {"name": "main", "ip": "10.0.0.1", "port": "9000", "extra": 1}
    server = Server(row)
    assert vars(server) == {"name": "main", "ip": "10.0.0.1", "port": "9000"}
    assert server == Server(data={"name": "x", "ip": "y", "port": 1})
    assert repr(server) == "Server()"
    with pytest.raises(TypeError):
        hash(server)


@pytest.mark.parametrize("data,error,text", [
    (DictSubclass(name="a", ip="b", port=1), TypeError, "data"),
    (None, TypeError, "data"),
    ([("name", "a")], TypeError, "data"),
    ({"name": "a", "ip": "b"}, KeyError, "port"),
    ({"ip": "b", "port": 1}, KeyError, "name"),
])
def test_server_entry_refusals(data, error, text):
    with pytest.raises(error) as caught:
        Server(data)
    assert text in str(caught.value)


def test_module_names_for_star_importers():
    names = vars(wireplan)
    for name in ("Common", "Response", "dataclass", "datetime", "struct", "sys", "function"):
        assert name in names
