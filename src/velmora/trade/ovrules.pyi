"""Foreign order logic: requests, sequence numbers, order records and their states."""

from typing import Final
from velmora.core.common import *
from velmora.core.wirelink import *
from velmora.trade.ovrecs import *

class Ovrules:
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

    class Send210:
        # The order request: every field starts at its default; order entry fills it.
        exectype: str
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
        ae: str
        odrsrc: str
        odrmedia: str
        order_src: str
        infor_src: str
        device: str
        pricebase: str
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
