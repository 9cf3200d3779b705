"""Foreign order logic: requests, sequence numbers, order records and their states."""

from typing import Any, ClassVar
from velmora.core.common import *
from velmora.core.wirelink import *
from velmora.trade.ovrecs import *

class Ovrules:
    START: ClassVar[str]
    ORDERING: ClassVar[str]
    ORDERINGCANCEL: ClassVar[str]
    ORDERINGDEL: ClassVar[str]
    ORDERINGCHANGE: ClassVar[str]
    ORDERED: ClassVar[str]
    ORDEREDCANCEL: ClassVar[str]
    ORDEREDDEL: ClassVar[str]
    ORDEREDCHANGE: ClassVar[str]
    MATCHED: ClassVar[str]
    MATCHEDPART: ClassVar[str]
    ORDERED_CODE: ClassVar[str]
    ORDEREDCANCEL_CODE: ClassVar[str]
    ORDEREDDEL_CODE: ClassVar[str]
    ORDEREDCHANGE_CODE: ClassVar[str]
    MATCHED_CODE: ClassVar[str]
    MATCHEDPART_CODE: ClassVar[str]
    ERR1: ClassVar[str]
    ERR1_CODE: ClassVar[str]
    ERR3: ClassVar[str]
    ERR3_CODE: ClassVar[str]
    ERR2: ClassVar[str]
    ERR2_CODE: ClassVar[str]
    ERR5: ClassVar[str]
    ERR5_CODE: ClassVar[str]
    NEW_ORDER: ClassVar[str]
    CANCEL_ORDER: ClassVar[str]
    DELETE_ORDER: ClassVar[str]
    CHANGE_ORDER: ClassVar[str]
    ERROR_REPLY: ClassVar[str]
    PART_MATCH: ClassVar[str]
    FULL_MATCH: ClassVar[str]
    ODRSRC: ClassVar[str]
    ODRMEDIA: ClassVar[str]
    ORDER_SRC: ClassVar[str]
    INFOR_SRC: ClassVar[str]

    class Send210:
        exectype: Any
        orderno: Any
        productkind: Any
        brokerid: Any
        investoracno: Any
        subact: Any
        exchange: Any
        symbol: Any
        maturitymonthyear: Any
        putorcall: Any
        strikeprice: Any
        side1: Any
        symbol2: Any
        maturitymonthyear2: Any
        putorcall2: Any
        strikeprice2: Any
        side2: Any
        bs: Any
        ordertype: Any
        price: Any
        stopprice: Any
        orderqty: Any
        ordercondition: Any
        opencloseflag: Any
        ae: Any
        odrsrc: Any
        odrmedia: Any
        order_src: Any
        infor_src: Any
        device: Any
        pricebase: Any
        tradedate: Any
        ip: Any
        id: Any
        oridata: Any
        signdata: Any
        note: Any
        op: Any
        aeflag: Any
        loginid: Any
        def __init__(self) -> None: ...

    class Response310:
        """回報資料"""
        tradeseq: str
        networkid: str
        exectype: str
        ordertime: str
        orderno: str
        productkind: str
        brokerid: str
        investoracno: str
        subact: str
        exchange: str
        symbol: str
        maturitymonthyear: str
        putorcall: str
        strikeprice: str
        side1: str
        symbol2: str
        maturitymonthyear2: str
        putorcall2: str
        strikeprice2: str
        side2: str
        bs: str
        ordertype: str
        price: float
        stopprice: float
        orderqty: int
        ordercondition: str
        opencloseflag: str
        befsqty: int
        leavesqty: int
        cumqty: int
        statuscode: str
        orderstatus: str
        ae: str
        odrsrc: str
        odrmedia: str
        order_src: str
        tradedate: str
        pricebase: int
        note: str
        op: str
        aeflag: str
        loginid: str
        def __init__(self, data: list[str]) -> None: ...

    class Response311:
        """成回"""
        tradeseq: str
        networkid: str
        exectype: str
        matchtime: str
        orderno: str
        productkind: str
        brokerid: str
        investoracno: str
        subact: str
        exchange: str
        symbol: str
        maturitymonthyear: str
        putorcall: str
        strikeprice: str
        side1: str
        symbol2: str
        maturitymonthyear2: str
        putorcall2: str
        strikeprice2: str
        side2: str
        bs: str
        opencloseflag: str
        matchprice: float
        matchqty: int
        befsqty: int
        leavesqty: int
        cumqty: int
        ae: str
        exectranstype: str
        execid: str
        ordexecid: str
        tradedate: str
        pricebase: int
        def __init__(self, data: list[str]) -> None: ...
    def __init__(self) -> None: ...
    def set_beginseq(self, seq: str) -> None: ...
    def order_send(self, obj: Send210) -> tuple[str, bytes, bytes]: ...
    def parse_reply(self, obj: Response310, seq: str) -> FOrderReply: ...
    def parse_match(self, obj: Response311, seq: str) -> tuple[FOrderReply, FMatchReply] | None: ...
    def parse_error(self, returncode: str, message: str, seq: str) -> FOrderReply | None: ...
    def convert_to_bytes(self, obj: Send210) -> bytes: ...
    def convert_to_str(self, obj: Send210) -> str: ...
    def getseq(self) -> str: ...
    def order_unsend(self, seq: str) -> bool: ...
