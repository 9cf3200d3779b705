"""內期帳務
提供保證金.未平倉.即時部位查詢"""

from typing import Callable
from velmora.core.weblink import *
from velmora.account.hmrecs import *
from velmora.core.limiter import Limiter as Limiter
from velmora.core.error import Error as Error
from velmora.core.logger import BackgroundLogger as BackgroundLogger
from velmora.core.common import Common as Common
from velmora.core.common import Response as Response
from velmora.core.wireplan import Server

class Hmledger:
    """Client of the account web service for the user's domestic accounts."""
    on_error: Callable[[str], object] | None
    on_connected: Callable[[], object] | None
    on_disconnected: Callable[[], object] | None
    logger: BackgroundLogger | None
    weblink: Weblink
    def __init__(self) -> None: ...
    def start(self) -> None: ...
    def close(self) -> None:
        """關閉物件"""
    def get_current_server(self) -> str | None | tuple[bool, str]:
        """目前連結主機"""
    def get_server_list(self) -> dict[str, Server] | tuple[bool, str]:
        """透過可連結主機"""
    def set_sever_by_name(self, servername: str) -> HttpResponse | bool | None:
        """透過主機名稱切換連結主機"""
    def get_margin(self, actno: str, currency: str) -> DMarginResponse:
        """查詢保證金"""
    def get_position(self, actno: str, groupid: str = ..., trader: str = ...) -> DPositionResponse:
        """查詢即時部位"""
    def get_unliquidation(
        self, actno: str, currency: str = ..., action: str = ..., sort: str = ...
    ) -> DUnliquidationResponse:
        """查詢未平倉彙總"""
    def get_combine(
        self,
        type: str,
        actno: str,
        comno1: str,
        comym1: str,
        strikeprice1: str | float,
        callput1: str,
        bs1: str,
        qty1: str,
        comno2: str,
        comym2: str,
        strikeprice2: str | float,
        callput2: str,
        bs2: str,
        qty2: str,
    ) -> Response:
        """申請組拆功能"""
    def get_net(self, actno: str) -> Response:
        """申請買賣並存沖銷"""
