"""外期帳務
提供保證金.未平倉.即時部位查詢"""

from typing import Callable
from velmora.core.weblink import *
from velmora.account.ovrecs import *
from velmora.core.limiter import Limiter as Limiter
from velmora.core.error import Error as Error
from velmora.core.logger import BackgroundLogger as BackgroundLogger
from velmora.core.common import Common as Common
from velmora.core.common import Response as Response
from velmora.core.wireplan import Server

class Ovledger:
    """Client of the account web service for the user's foreign accounts."""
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
    def get_margin(self, actno: str) -> FMarginResponse:
        """查詢保證金"""
    def get_position(self, actno: str, groupid: str = ..., trader: str = ...) -> FPositionResponse:
        """查詢即時部位"""
    def get_unliquidation(self, actno: str) -> FUnliquidationResponse:
        """查詢未平倉彙總"""
