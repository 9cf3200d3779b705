"""The account records: each row record reads the reply row's "TAG<i>" keys in
field order; number fields read blanks as zero and refuse other texts."""
import collections
import dataclasses

import pytest

from broker import accounts as service
from velmora.account import hmrecs, ovrecs

RECORDS = [
    (hmrecs, "DMargin", service.DMARGIN_FIELDS, 48),
    (hmrecs, "DPosition", service.DPOSITION_FIELDS, 37),
    (hmrecs, "DUnliquidation", service.DUNLIQUIDATION_FIELDS, 31),
    (ovrecs, "FMargin", service.FMARGIN_FIELDS, 40),
    (ovrecs, "FPosition", service.FPOSITION_FIELDS, 31),
    (ovrecs, "FUnliquidation", service.FUNLIQUIDATION_FIELDS, 30),
]
EACH = pytest.mark.parametrize("module, name, fields, count", RECORDS,
                               ids=[record[1] for record in RECORDS])


def row(count, value="7"):
    return {f"TAG{i}": value for i in range(count)}


@EACH
def test_fields_read_their_tags_in_order(module, name, fields, count):
    cls = getattr(module, name)
    assert [f.name for f in dataclasses.fields(cls)] == fields and len(fields) == count
    record = cls({f"TAG{i}": str(i) for i in range(count)})
    for i, field in enumerate(dataclasses.fields(cls)):
        value = getattr(record, field.name)
        assert type(value) is field.type
        assert value == field.type(str(i)) if field.type is not float else value == float(i)
    assert record == cls({f"TAG{i}": str(i) for i in range(count)})
    assert repr(record).startswith(f"{name}(total_count=0, current_count=1, ")
    with pytest.raises(TypeError):
        hash(record)
    assert dataclasses.asdict(record)["total_count"] == 0


@EACH
def test_blank_number_fields_read_as_zero_and_numbers_pass(module, name, fields, count):
    cls = getattr(module, name)
    kinds = {f.name: f.type for f in dataclasses.fields(cls)}
    blank = cls({**row(count, " "), "TAG0": None})
    for field, kind in kinds.items():
        assert getattr(blank, field) == (" " if kind is str else kind(0))
    numbers = cls({**row(count, 3), "TAG1": 2.0, "TAG0": " 4.0 "})
    assert (numbers.total_count, numbers.current_count) == (4, 2)
    assert type(numbers.current_count) is int
    floats = [field for field, kind in kinds.items() if kind is float]
    assert all(getattr(numbers, field) == 3.0 and type(getattr(numbers, field)) is float
               for field in floats)


@EACH
@pytest.mark.parametrize("bad, error", [
    ("1,000", ValueError), ("abc", ValueError), ("inf", ValueError), ({"x": 1}, TypeError),
    ("3.5", ValueError), (2.5, ValueError), ("1e19", ValueError)])    # a count has no fraction
def test_a_number_field_refuses_what_is_no_number(module, name, fields, count, bad, error):
    with pytest.raises(error, match=rf"{name}\.current_count \(TAG1\)"):
        getattr(module, name)({**row(count), "TAG1": bad})


@EACH
def test_rows_must_be_dicts_holding_every_tag(module, name, fields, count):
    cls = getattr(module, name)
    with pytest.raises(KeyError) as missing:
        cls({key: value for key, value in row(count).items() if key not in ("TAG3", "TAG5")})
    assert missing.value.args == ("TAG3",)
    for not_a_dict in ([], collections.OrderedDict(row(count))):
        with pytest.raises(TypeError, match="data"):
            cls(not_a_dict)
    assert cls({**row(count), f"TAG{count}": "extra"}) == cls(row(count))


@EACH
def test_response_records(module, name, fields, count):
    response = getattr(module, name + "Response")
    assert [f.name for f in dataclasses.fields(response)] == ["ok", "error", "data"]
    record = getattr(module, name)(row(count))
    made = response(ok=True, error="", data=[record])
    assert made == response(True, "", [record]) and made.data[0] is record
    assert repr(response(ok=False, error="x", data=None)) == \
        f"{name}Response(ok=False, error='x', data=None)"
    with pytest.raises(TypeError):
        response(ok=True, error="")
