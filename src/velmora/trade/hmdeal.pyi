"""Domestic futures and options order client."""

from typing import Callable

from velmora.core.wirelink import *
from velmora.core.weblink import Weblink as Weblink
from velmora.core.logger import BackgroundLogger as BackgroundLogger
from velmora.core.common import *
from velmora.core.limiter import Limiter as Limiter
from velmora.core.error import Error as Error
from velmora.core.sign import Sign as Sign
from velmora.trade.hmrecs import *
from velmora.trade.hmrules import Hmrules as Hmrules

class Hmdeal:
    """Domestic futures and options order client."""
    # Callbacks: None until a script sets them; on_reply and on_match run on the
    # receive thread of the client's connection.
    on_error: Callable[[str], object] | None
    on_connected: Callable[[], object] | None
    on_disonnected: Callable[[], object] | None
    on_reply: Callable[[DOrderReply], object] | None
    on_match: Callable[[DMatchReply], object] | None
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
    def order(self, obj: DOrderObject) -> DOrderResponse:
        """下單

        參數:
            obj (DOrderObject): 委託內容 (actno, subactno, productid, bs, ordertype, price,
                orderqty, ordercondition, opencloseflag, hmdeal, note)

        回傳 DOrderResponse:
            issend (bool): 是否送出
            errorcode (str): 錯誤代碼
            errormsg (str): 錯誤訊息
            note (str): 傳入的備註
            seq (str): 下單序號

        範例:
            response = client.hmdeal.order(DOrderObject(actno="1234567", subactno="",
                productid="TXFA5", bs="B", ordertype="L", price=22500.0, orderqty=1,
                ordercondition="R", opencloseflag="0", hmdeal="N", note="my order"))
        """
    def replace_order(self, obj: DReplaceObject) -> DOrderResponse:
        """改單

        參數:
            obj (DReplaceObject): 改單內容 (replacetype: "4" 刪單, "5" 減量, "m" 改價;
                orderno, actno, orderqty, ordertype, price, ordercondition, note)

        回傳 DOrderResponse:
            issend (bool): 是否送出
            errorcode (str): 錯誤代碼
            errormsg (str): 錯誤訊息
            note (str): 傳入的備註
            seq (str): 下單序號

        範例:
            response = client.hmdeal.replace_order(DReplaceObject(replacetype="4",
                orderno="A0001", orderqty=0, actno="1234567", note="cancel"))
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
    ) -> DQueryReplyResponse: ...
    def query_match(
        self,
        actno: str,
        num_of_query: int | str,
        network_id_start: str,
        network_id_end: str,
        begin_match_time: str,
        end_match_time: str,
    ) -> DQueryMatchResponse: ...
