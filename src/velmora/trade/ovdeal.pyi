"""Foreign futures and options order client."""

from typing import Callable, Final

from velmora.core.wirelink import *
from velmora.core.weblink import *
from velmora.core.logger import *
from velmora.core.common import *
from velmora.core.limiter import *
from velmora.core.error import *
from velmora.trade.ovrules import *
from velmora.trade.ovrecs import *
from velmora.core.sign import *

class Ovdeal:
    """Foreign futures and options order client."""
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
    # Callbacks: None until a script sets them; on_reply and on_match run on the
    # receive thread of the client's connection.
    on_error: Callable[[str], object] | None
    on_connected: Callable[[], object] | None
    on_disonnected: Callable[[], object] | None
    on_reply: Callable[[FOrderReply], object] | None
    on_match: Callable[[FMatchReply], object] | None
    logger: BackgroundLogger | None
    weblink: Weblink
    last_disconnect_seconds: float
    last_disconnect_status: bool
    def __init__(self) -> None: ...
    def start(self) -> None: ...
    def close(self) -> None: ...
    def get_current_server(self) -> tuple[str, int] | tuple[bool, str]: ...
    def get_server_list(self) -> dict[str, Server] | tuple[bool, str]: ...
    def set_sever_by_name(self, servername: str) -> bool | None: ...
    def reload_working_orders(self) -> int: ...
    def order(self, obj: FOrderObject) -> FOrderResponse:
        """下單 (國外期權)

        參數:
            obj (FOrderObject): 委託內容 (actno, subactno, exchange, symbol, maturitymonthyear,
                putorcall, strikeprice, side1, symbol2, maturitymonthyear2, putorcall2,
                strikeprice2, side2, bs, ordertype, price, stopprice, orderqty,
                ordercondition, opencloseflag, hmdeal, note)

        回傳 FOrderResponse:
            issend (bool): 是否送出
            errorcode (str): 錯誤代碼
            errormsg (str): 錯誤訊息
            note (str): 傳入的備註
            seq (str): 下單序號

        範例:
            response = client.ovdeal.order(FOrderObject(actno="1234567", subactno="",
                exchange="CME", symbol="ES", maturitymonthyear="202512", putorcall="F",
                strikeprice="", side1="", bs="B", ordertype="L", price=6000.25, orderqty=1,
                ordercondition="R", opencloseflag="", note="my order"))
        """
    def replace_order(self, obj: FReplaceObject) -> FOrderResponse:
        """改單 (國外期權)

        參數:
            obj (FReplaceObject): 改單內容 (replacetype: "4" 刪單, "5" 減量, "m" 改價;
                actno, orderno, ordercondition, ordertype, price, stopprice, orderqty, note)

        回傳 FOrderResponse:
            issend (bool): 是否送出
            errorcode (str): 錯誤代碼
            errormsg (str): 錯誤訊息
            note (str): 傳入的備註
            seq (str): 下單序號

        範例:
            response = client.ovdeal.replace_order(FReplaceObject(replacetype="4",
                actno="1234567", orderno="A0001", note="cancel"))
        """
    def query_reply(
        self,
        actno: str,
        num_of_query: int | str,
        network_id_start: str,
        network_id_end: str,
        begin_order_time: str,
        end_order_time: str,
        workingorder: str = ...,
    ) -> FQueryReplyResponse: ...
    def query_match(
        self,
        actno: str,
        num_of_query: int | str,
        network_id_start: str,
        network_id_end: str,
        begin_match_time: str,
        end_match_time: str,
    ) -> FQueryMatchResponse: ...
