"""Records of the order clients (velmora.trade.hmrecs, ovrecs): made with no
arguments they read as nothing sent, nothing filled; they are data classes
whose text form names every field."""
import dataclasses

import pytest

from velmora.trade import hmrecs, ovrecs

LEGS = dict(exchange="", symbol="", maturitymonthyear="", putorcall="", strikeprice="", side1="",
            symbol2="", maturitymonthyear2="", putorcall2="", strikeprice2="", side2="")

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
    "FOrderReply": dict(seq="", networkid="", orderno="", tradedate="", ordertime="", mdate="",
                        productkind="", brokerid="", investoracno="", subact="", **LEGS, bs="",
                        ordertype="", price=0.0, stopprice=0.0, orderqty=0, pricebase=0,
                        ordercondition="", opencloseflag="", nomatchqty=0, matchqty=0, delqty=0,
                        statuscode="", orderstatus="", rawstatus="", ae="", odrsrc="", odrmedia="",
                        order_src="", op="", aeflag="", loginid="", note=""),
    "FMatchReply": dict(brokerid="", investoracno="", networkid="", matchtime="", orderno="",
                        subact="", productkind="", **LEGS, bs="", matchprice=0.0, matchqty=0,
                        matchseq="", pricebase=0, mdate="", note=""),
    "FOrderResponse": dict(issend=False, errorcode="", errormsg="", note="", seq=""),
}


def records_of(name):
    return hmrecs if name.startswith("D") else ovrecs


@pytest.mark.parametrize("name,fields", EMPTY.items(), ids=EMPTY.keys())
def test_records_made_with_no_arguments(name, fields):
    record = getattr(records_of(name), name)()
    assert dataclasses.asdict(record) == fields
    assert all(type(getattr(record, f)) is type(v) for f, v in fields.items())
    assert bool(record) is True
    first, value = next(iter(fields.items()))
    assert repr(record).startswith(f"{name}({first}={value!r}, ")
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


def test_foreign_inputs_of_the_script():
    order = ovrecs.FOrderObject("1234567", "", "CME", "ES", "202512", "F", "", "B", bs="B",
                                ordertype="2", price=12.5, orderqty=1)
    assert (order.symbol2, order.side2, order.stopprice, order.hmdeal, order.note) == ("", "", 0.0, "N", "")
    assert list(vars(order))[:3] == ["actno", "subactno", "exchange"]
    cancel = ovrecs.FReplaceObject("4", "1234567", "B0001")
    assert (cancel.price, cancel.orderqty, cancel.note) == (0.0, 0, "")


@pytest.mark.parametrize("name", ["DQueryReplyResponse", "DQueryMatchResponse", "FQueryReplyResponse",
                                  "FQueryMatchResponse"])
def test_query_responses_take_exactly_ok_error_data(name):
    cls = getattr(records_of(name), name)
    assert [f.name for f in dataclasses.fields(cls)] == ["ok", "error", "data"]
    assert cls(ok=True, error="", data=[]).data == []
    with pytest.raises(TypeError):
        cls(ok=True, error="")
