"""Domestic order logic: requests, sequence numbers, order records and their states."""

from typing import Any, ClassVar
from velmora.core.common import *
from velmora.core.wirelink import *
from velmora.trade.hmrecs import *

class Hmrules:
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

    class Send200:
        exectype: Any
        orderno: Any
        productkind: Any
        brokerid: Any
        investoracno: Any
        subact: Any
        productid: Any
        bs: Any
        ordertype: Any
        price: Any
        orderqty: Any
        ordercondition: Any
        opencloseflag: Any
        ae: Any
        odrsrc: Any
        odrmedia: Any
        order_src: Any
        infor_src: Any
        device: Any
        flowgroup: Any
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

    class Response300:
        """回報資料"""
        tradeseq: str
        networkid: str
        orinetworkid: str
        exectype: str
        ordertime: str
        orderno: str
        productkind: str
        brokerid: str
        investoracno: str
        subact: str
        productid: str
        bs: str
        ordertype: str
        price: float
        orderqty: int
        ordercondition: str
        opencloseflag: str
        befsqty: int
        leavesqty: int
        statuscode: str
        orderstatus: str
        ordernoserialno: str
        orderreplyserialno: str
        ae: str
        odrsrc: str
        odrmedia: str
        order_src: str
        flowgroup: str
        tradedate: str
        acccountdate: str
        note: str
        op: str
        aeflag: str
        loginid: str
        sourcecode: str
        oriseq: str
        def __init__(self, data: list[str]) -> None: ...

    class Response301:
        """成回"""
        tradeseq: str
        networkid: str
        orinetworkid: str
        exectype: str
        matchtime: str
        orderno: str
        productkind: str
        brokerid: str
        investoracno: str
        subact: str
        productid: str
        bs: str
        matchprice: float
        matchqty: int
        opencloseflag: str
        befsqty: int
        leavesqty: int
        cumqty: int
        execid: str
        ae: str
        productid1: str
        bs1: str
        matchprice1: float
        matchqty1: int
        productid2: str
        bs2: str
        matchprice2: float
        matchqty2: int
        cuttype: str
        flowgroup: str
        tradedate: str
        accountdate: str
        def __init__(self, data: list[str]) -> None: ...
    def __init__(self) -> None: ...
    def set_beginseq(self, seq: str) -> None: ...
    def order_send(self, obj: Send200) -> tuple[str, bytes, bytes]: ...
    def parse_reply(self, obj: Response300, seq: str) -> DOrderReply: ...
    def parse_match(self, obj: Response301, seq: str) -> tuple[DOrderReply, DMatchReply] | None: ...
    def parse_error(self, returncode: str, message: str, seq: str) -> DOrderReply | None: ...
    @staticmethod
    def convert_to_bytes(obj: Send200) -> bytes: ...
    @staticmethod
    def convert_to_str(obj: Send200) -> str: ...
    def getseq(self) -> str: ...
    def order_unsend(self, seq: str) -> bool: ...
