"""Domestic order logic: requests, sequence numbers, order records and their states."""

from typing import Final
from velmora.core.common import *
from velmora.core.wirelink import *
from velmora.trade.hmrecs import *

class Hmrules:
    START: Final = 'STAR'
    ORDERING: Final = '委託中'
    ORDERINGCANCEL: Final = '取消中'
    ORDERINGDEL: Final = '減量中'
    ORDERINGCHANGE: Final = '改價中'
    ORDERED: Final = '委託成功'
    ORDEREDCANCEL: Final = '刪單成功'
    ORDEREDDEL: Final = '減量成功'
    ORDEREDCHANGE: Final = '改價成功'
    MATCHED: Final = '完全成交'
    MATCHEDPART: Final = '部份成交'
    ORDERED_CODE: Final = '0000'
    ORDEREDCANCEL_CODE: Final = '0002'
    ORDEREDDEL_CODE: Final = '0001'
    ORDEREDCHANGE_CODE: Final = '0006'
    MATCHED_CODE: Final = '0004'
    MATCHEDPART_CODE: Final = '0003'
    ERR1: Final = '委託傳送失敗'
    ERR1_CODE: Final = 'ERR1'
    ERR3: Final = '驗章失敗'
    ERR3_CODE: Final = 'ERR3'
    ERR2: Final = '尚未開盤,委託傳送失敗'
    ERR2_CODE: Final = 'ERR2'
    ERR5: Final = '已收盤,委託傳送失敗'
    ERR5_CODE: Final = 'ERR5'
    NEW_ORDER: Final = '0'
    CANCEL_ORDER: Final = '4'
    DELETE_ORDER: Final = '5'
    CHANGE_ORDER: Final = 'm'
    ERROR_REPLY: Final = '8'
    PART_MATCH: Final = '1'
    FULL_MATCH: Final = '2'
    ODRSRC: Final = 's'
    ODRMEDIA: Final = ''
    ORDER_SRC: Final = 'A'
    INFOR_SRC: Final = '999'

    class Send200:
        # The order request: every field starts at its default; order entry fills it.
        exectype: str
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
        ae: str
        odrsrc: str
        odrmedia: str
        order_src: str
        infor_src: str
        device: str
        flowgroup: str
        tradedate: str
        ip: str
        id: str
        oridata: str
        signdata: str
        note: str
        op: str
        aeflag: str
        loginid: str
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
