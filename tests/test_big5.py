"""Big5 text of the securities service is decoded exactly as the
interpreter's strict big5 codec decodes it, through the native record road."""
import pytest

from velmora.quote import eqrecs


def native_name(raw):
    fields = [b"2330", raw] + [b"x"] * 16
    return eqrecs._native_record("BaseData", fields).product_name


def python_name(raw):
    return raw.decode("big5")


def outcome(decode, raw):
    try:
        return decode(raw)
    except UnicodeDecodeError as error:
        return ("error", str(error))


def test_every_two_byte_sequence_reads_as_the_codec_reads_it():
    for lead in range(0x80, 0x100):
        for trail in range(0x100):
            raw = bytes([lead, trail])
            assert outcome(native_name, raw) == outcome(python_name, raw), raw


@pytest.mark.parametrize("raw", [
    "台灣積體電路製造".encode("big5"),
    "A股" .encode("big5") + b"|x",
    "四維".encode("big5"),      # a trailing byte that is "|"
    "ABC".encode("big5") + b"\xa4",  # cut in the middle of a character
    b"\xa4\x40\x80\x40",
    b"\xff\xff",
    b"",
])
def test_texts_read_as_the_codec_reads_them(raw):
    assert outcome(native_name, raw) == outcome(python_name, raw)
