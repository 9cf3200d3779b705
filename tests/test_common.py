"""Shared helpers: number parsing, product kinds, the frame transform, Response."""
import dataclasses
import os

import pytest

from velmora.core import common
from velmora.core.common import Common, Response


@pytest.mark.parametrize("text,number,whole", [
    (" 42 ", 42.0, 42),
    ("-7", -7.0, -7),
    ("+3.0", 3.0, 3),
    ("1e3", 1000.0, 1000),
    ("", 0.0, 0),
    ("   ", 0.0, 0),
    (None, 0.0, 0),
    (True, 1.0, 1),
    ("99999999999", 99999999999.0, 99999999999),
])
def test_number_parsing(text, number, whole):
    assert Common.parse_float(text) == number and type(Common.parse_float(text)) is float
    assert Common.parse_number(text) == whole and type(Common.parse_number(text)) is int


@pytest.mark.parametrize("value,number,whole", [
    (10**300, 1e300, 10**300),
    (1e300, 1e300, int(1e300)),       # exact, as int() gives it
    (-1e300, -1e300, int(-1e300)),
    (9.3e18, 9.3e18, 9300000000000000000),
    (-3.0, -3.0, -3),
])
def test_numbers_beyond_machine_integers(value, number, whole):
    assert Common.parse_float(value) == number and type(Common.parse_float(value)) is float
    assert Common.parse_number(value) == whole and type(Common.parse_number(value)) is int


@pytest.mark.parametrize("value", [
    "abc", "12abc", "2x", "nan", "-inf", "1e400", "+-5", "\uff11\uff12", "0x10",
    float("nan"), float("inf"),
])
def test_what_is_no_number_is_refused_never_read_as_zero(value):
    for parse in (Common.parse_float, Common.parse_number):
        with pytest.raises(ValueError, match="not a number"):
            parse(value)


@pytest.mark.parametrize("value,number", [("2.9", 2.9), (" 1.5 ", 1.5), ("0.5", 0.5), ("-2.5", -2.5),
                                          ("1e-3", 0.001), (2.9, 2.9), (-0.5, -0.5)])
def test_a_fraction_is_no_whole_number(value, number):
    # A count is never cut: 2.9 lots read as 2 would lose a lot.
    assert Common.parse_float(value) == number
    with pytest.raises(ValueError, match="not a whole number"):
        Common.parse_number(value)


def test_whole_number_beyond_64_bits_is_refused():
    with pytest.raises(OverflowError, match="number out of range"):
        Common.parse_number("9" * 23)
    assert Common.parse_float("9" * 23) == 1e23


def test_int_beyond_float_range_raises_overflow_at_once():
    from velmora.quote import hmrecs

    with pytest.raises(OverflowError, match="int too large to convert to float"):
        Common.parse_float(10**400)
    # Inside a record too, and nothing is left pending for a later call.
    with pytest.raises(OverflowError):
        hmrecs.DTickDataOpen(["TXF", "0845", 10**400, "1"])
    assert Common.parse_float("1.5") == 1.5 and hmrecs.DTickDataOpen(["TXF", "0845", 2, "1"]).openprice == 2.0


@pytest.mark.parametrize("call,error,message", [
    (lambda: Common.bit_array_to_shift_left(50.0, bytes(60)), TypeError, "'float' object cannot be interpreted"),
    (lambda: Common.bit_array_to_shift_right("50", bytes(60)), TypeError, "'str' object cannot be interpreted"),
    (lambda: Common.bit_array_to_shift_left(None, bytes(60)), TypeError, "'NoneType' object cannot be"),
    (lambda: Common.bit_array_to_shift_left(-1, bytes(60)), ValueError, "negative"),
    (lambda: Common.get_productkind(b"TXFA4"), TypeError, "productid must be str, not bytes"),
])
def test_bad_arguments_raise_the_interpreters_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_transform_takes_any_whole_number_as_header_length():
    frame = bytes(range(60))
    assert Common.bit_array_to_shift_left(True, frame)[:1] == frame[:1]
    assert Common.bit_array_to_shift_right(10**30, frame) == frame  # beyond the frame: unchanged


@pytest.mark.parametrize("productid,kind", [
    ("TXO\udc8000L4", "1"), ("TXO18000\udc80\udc80", "1"), ("TX\ud800/B4", "4"), ("TXO１８０００L4", "1"),
])
def test_product_kind_of_any_text(productid, kind):
    # Read as text, like a str method: characters with no UTF-8 form still have a kind.
    assert Common.get_productkind(productid) == kind


@pytest.mark.parametrize("productid,kind", [
    ("TXFA4", "1"), ("MXFL6", "1"), ("TXO18000L4", "2"), ("TX118000X4", "2"),
    ("TXFA4/B4", "4"), ("TXF", "1"), ("", "1"),
])
def test_product_kind(productid, kind):
    assert Common.get_productkind(productid) == kind


def test_check_symbol():
    assert Common.check_symbol("CME", "ES") is True
    assert Common.check_symbol("", "ES") == False  # noqa: E712 (callers compare with False)
    assert Common.check_symbol("CME", "") == False  # noqa: E712


@pytest.mark.parametrize("body", [b"", b"x", bytes(range(256)), os.urandom(1000), b"\xff" * 7])
def test_transform_round_trip_keeps_header_end_and_length(body):
    header = bytes(range(48)) + len(body).to_bytes(2, "big")
    frame = header + body + b"\n"
    sent = Common.bit_array_to_shift_left(50, frame)
    assert len(sent) == len(frame) and sent[:50] == header and sent[-1:] == b"\n"
    assert Common.bit_array_to_shift_right(50, sent) == frame
    if len(set(body)) > 1:
        assert sent != frame


def test_transform_refuses_text():
    with pytest.raises(TypeError):
        Common.bit_array_to_shift_left(50, "frame")


def test_response_record():
    assert [f.name for f in dataclasses.fields(Response)] == ["ok", "error", "data"]
    response = Response(ok=False, error="boom")
    assert response.data is None and response == Response(False, "boom", None)
    assert repr(response) == "Response(ok=False, error='boom', data=None)"


def test_module_names():
    assert isinstance(common.function, str) and common.function
    assert common.os is os and common.queue.Queue
