"""Records of the order clients (velmora.trade.hmrecs): made with no arguments
they read as nothing sent, nothing filled; they are data classes whose text
form names every field."""
import dataclasses

import pytest

from velmora.trade import hmrecs

# record, fields made with no arguments -> their values
EMPTY = {
    "DOrderReply": dict(brokerid="", investoracno="", networkid="", ordertime="", orderno="",
                        subact="", productkind="", productid="", bs="", ordertype="", price=0.0,
                        orderqty=0, nomatchqty=0, matchqty=0, delqty=0, ordercondition="",
                        opencloseflag="", ae="", odrsrc="", odrmedia="", order_src="",
                        tradedate="", note="", aeflag="", loginid="", mdate="", orderstatus="",
                        statuscode="", seq="", rawstatus="", op=""),
    "DMatchReply": dict(brokerid="", investoracno="", networkid="", matchtime="", orderno="",
                        subact="", productkind="", productid="", bs="", matchprice=0.0,
                        matchqty=0, matchseq="", matchpricefoot1=0.0, matchpricefoot2=0.0,
                        note="", mdate=""),
    "DOrderResponse": dict(issend=False, errorcode="", errormsg="", note="", seq=""),
}


@pytest.mark.parametrize("name,fields", EMPTY.items(), ids=EMPTY.keys())
def test_records_made_with_no_arguments(name, fields):
    record = getattr(hmrecs, name)()
    assert dataclasses.asdict(record) == fields
    assert all(type(getattr(record, f)) is type(v) for f, v in fields.items())
    assert bool(record) is True
    assert repr(record).startswith(f"{name}(brokerid=''" if "brokerid" in fields else f"{name}(")
    with pytest.raises(TypeError):
        hash(record)


def test_inputs_of_the_script():
    order = hmrecs.DOrderObject("1234567", "", "TXFF5", "B", "L", 21730.0, 1, "R", "0")
    assert (order.hmdeal, order.note) == ("N", "")
    assert repr(order) == ("DOrderObject(actno='1234567', subactno='', productid='TXFF5', bs='B', "
                           "ordertype='L', price=21730.0, orderqty=1, ordercondition='R', "
                           "opencloseflag='0', hmdeal='N', note='')")
    replace = hmrecs.DReplaceObject("4", "A0001", 0, "1234567", "cancel")
    assert (replace.ordertype, replace.price, replace.ordercondition) == ("", 0.0, "")
    with pytest.raises(TypeError):
        hmrecs.DReplaceObject("4", "A0001", 0, "1234567")


@pytest.mark.parametrize("name", ["DQueryReplyResponse", "DQueryMatchResponse"])
def test_query_responses_take_exactly_ok_error_data(name):
    cls = getattr(hmrecs, name)
    assert [f.name for f in dataclasses.fields(cls)] == ["ok", "error", "data"]
    assert cls(ok=True, error="", data=[]).data == []
    with pytest.raises(TypeError):
        cls(ok=True, error="")
