"""The message tables: codes are attribute names, texts are byte-exact."""
import hashlib

import pytest

from velmora.core.error import Error, OrderError


def table(cls):
    return {name: value for name, value in vars(cls).items() if name.startswith("MSG")}


def test_codes_in_order():
    assert list(table(Error)) == [f"MSG{n:03d}" for n in range(15)]
    assert list(table(OrderError)) == [f"MSG{n:03d}" for n in range(17) if n != 6]
    with pytest.raises(AttributeError):
        OrderError.MSG006


@pytest.mark.parametrize("text,expected", [
    (Error.MSG011, "不允許操作!"),
    (Error.MSG012, "超過每分鐘限制!"),
    (Error.MSG014, "尚未連線"),
    (OrderError.MSG011, "CALL PUT 請輸入 期貨:空白 CALL:C PUT:P!"),
    (OrderError.MSG013, "下單方式請輸入M:市價\u3001L:限價\u30013:停損市價\u30014:停損限價"),
    (OrderError.MSG014, "新平倉碼請輸入Y:新倉\u3001N\uff1a平倉"),
    (OrderError.MSG015, "當沖碼請輸入Y:當沖\u3001N:非當沖"),
])
def test_texts(text, expected):
    assert text == expected


def test_whole_tables_unchanged():
    # Guards every text at once against an accidental edit.
    digest = hashlib.sha256(repr((table(Error), table(OrderError))).encode()).hexdigest()
    assert Error.MSG014 == OrderError.MSG016
    assert digest == DIGEST


DIGEST = "8369c7cebb1ebdf2bc91449373cb5b194e5f0aab5173fd9aaafaacb40b299d1c"
