"""現貨行情
註冊接收即時和查詢"""

import queue
from typing import Callable, Final
from velmora.core.wirelink import *
from velmora.quote.eqrecs import *
from velmora.core.error import Error as Error
from velmora.core.logger import BackgroundLogger as BackgroundLogger

class Format:
    # Codes of the records the securities market-data service sends back.
    Data01: Final = '1'
    Data03: Final = '3'
    Data06: Final = '6'
    Data10: Final = '10'
    Data12: Final = '12'
    OTC_Data01: Final = '22'
    OTC_Data03: Final = '24'
    OTC_Data06: Final = '27'
    OTC_Data11: Final = '32'
    OTC_Data12: Final = '33'

class Eqtape:
    """現貨行情"""
    # Callbacks: None until a script sets them; the record callbacks run on the
    # receive thread of the client's connection.
    on_error: Callable[[str], object] | None
    on_connected: Callable[[], object] | None
    on_disonnected: Callable[[], object] | None
    on_base_data: Callable[[BaseData], object] | None
    on_tick_data: Callable[[TickData], object] | None
    on_tick_data_open_close: Callable[[TickDataOpenClose], object] | None
    on_index_data: Callable[[IndexData], object] | None
    on_otc_base_data: Callable[[OTCBaseData], object] | None
    on_otc_tick_data: Callable[[TickData], object] | None
    on_otc_tick_data_open_close: Callable[[TickDataOpenClose], object] | None
    on_otc_index_data: Callable[[IndexData], object] | None
    logger: BackgroundLogger | None
    base_data_queue: queue.Queue[BaseData]
    otc_base_data_queue: queue.Queue[OTCBaseData]
    tick_data_queue: queue.Queue[TickData]
    tick_data_open_close_queue: queue.Queue[TickDataOpenClose]
    index_data_queue: queue.Queue[IndexData]
    subscribes: list[str]
    timeoutinterval: int
    last_disconnect_seconds: float
    last_disconnect_status: bool
    def __init__(self) -> None: ...
    def start(self) -> None: ...
    def close(self) -> None:
        """關閉物件"""
    def get_current_server(self) -> tuple[str, int] | tuple[bool, str]:
        """目前連結主機"""
    def get_server_list(self) -> dict[str, Server] | tuple[bool, str]:
        """透過可連結主機"""
    def set_sever_by_name(self, servername: str) -> bool | None:
        """透過主機名稱切換連結主機"""
    def get_subscribe(self) -> list[str] | None:
        """查詢已註冊商品"""
    def query_base_data(self, item: str) -> BaseDataResponse:
        """查詢普通個股基本資料"""
    def query_tick_data(self, item: str) -> TickDataResponse:
        """查詢最後普通股競價交易即時行情資訊"""
    def query_tick_open_close(self, item: str) -> TickDataOpenCloseResponse:
        """查詢最後普通股競價交易開(收)盤價資料資訊"""
    def query_otc_base_data(self, item: str) -> OTCBaseDataResponse:
        """查詢otc普通個股基本資料"""
    def query_otc_tick_data(self, item: str) -> TickDataResponse:
        """查詢otc最後普通股競價交易即時行情資訊"""
    def query_otc_tick_open_close(self, item: str) -> TickDataOpenCloseResponse:
        """查詢otc最後普通股競價交易開(收)盤價資料資訊"""
    def query_index_data(self, item: str) -> IndexDataResponse:
        """查詢最後指數資料資訊"""
    def query_otc_index_data(self, item: str) -> IndexDataResponse:
        """查詢最後櫃買指數資料資訊"""
    def sub_stock(self, item: str) -> tuple[bool, str]:
        """註冊股票行情"""
    def unsub_stock(self, item: str) -> tuple[bool, str]:
        """反註冊"""
    def sub_otc(self, item: str) -> tuple[bool, str]:
        """註冊otc行情"""
    def unsub_otc(self, item: str) -> tuple[bool, str]:
        """反註冊"""
    def sub_index(self, item: str) -> tuple[bool, str]:
        """註冊指數資訊"""
    def unsub_index(self, item: str) -> tuple[bool, str]:
        """反註冊指數資訊"""
    def sub_otc_index(self, item: str) -> tuple[bool, str]:
        """註冊櫃買指數資訊"""
    def unsub_otc_index(self, item: str) -> tuple[bool, str]:
        """反註冊櫃買指數資訊"""
