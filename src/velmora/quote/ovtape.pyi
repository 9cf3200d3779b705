"""外期行情
註冊接收即時和查詢"""

import queue
from datetime import datetime
from typing import Callable, ClassVar, Final

from velmora.core.wirelink import *
from velmora.core.logger import *
from velmora.core.common import *
from velmora.core.error import *
from velmora.quote.ovrecs import *
from velmora.core.weblink import *

class Format:
    """外期行情訊息代碼"""
    TICKDATATRADE: Final = 'P1'
    TICKDATABID: Final = 'P2'
    TICKDATAOFFER: Final = 'P3'
    TICKDATAIMPLIED: Final = 'P4'
    TICKDATAHIGHLOW: Final = 'P5'
    TICKDATAOPENCLOSE: Final = 'P6'
    TICKDATASETTLE: Final = 'P7'
    I020_HEAD: ClassVar[set[str]]
    I021_HEAD: ClassVar[set[str]]
    I022_HEAD: ClassVar[set[str]]
    I060_HEAD: ClassVar[set[str]]
    I080_HEAD: ClassVar[set[str]]
    I082_HEAD: ClassVar[set[str]]

class Ovtape:
    """外期行情"""
    # Callbacks: None until a script sets them; the record callbacks run on the
    # receive thread of the client's connection.
    on_error: Callable[[str], object] | None
    on_connected: Callable[[], object] | None
    on_disonnected: Callable[[], object] | None
    on_tick_data_trade: Callable[[FTickDataTrade], object] | None
    on_tick_data_bid: Callable[[FTickDataBid], object] | None
    on_tick_data_offer: Callable[[FTickDataOffer], object] | None
    on_tick_data_implied: Callable[[FTickDataImplied], object] | None
    on_tick_data_high_low: Callable[[FTickDataHighLow], object] | None
    on_tick_data_open_close: Callable[[FTickDataOpenclose], object] | None
    on_tick_data_settle: Callable[[FTickDataSettle], object] | None
    logger: BackgroundLogger | None
    tickdatatrade_queue: queue.Queue[FTickDataTrade]
    tickdatabid_queue: queue.Queue[FTickDataBid]
    tickdataoffer_queue: queue.Queue[FTickDataOffer]
    tickdataimplied_queue: queue.Queue[FTickDataImplied]
    tickdatahighlow_queue: queue.Queue[FTickDataHighLow]
    tickdataopenclose_queue: queue.Queue[FTickDataOpenclose]
    tickdatasettle_queue: queue.Queue[FTickDataSettle]
    tickdatatrade_temp: FTickDataTrade | None
    tickdatabid_temp: FTickDataBid | None
    tickdataoffer_temp: FTickDataOffer | None
    tickdataimplied_temp: FTickDataImplied | None
    tickdatahighlow_temp: FTickDataHighLow | None
    tickdataopenclose_temp: FTickDataOpenclose | None
    tickdatasettle_temp: FTickDataSettle | None
    subscribes: list[FContract]
    timeoutinterval: int
    last_disconnect_seconds: float
    last_disconnect_status: bool
    technicalanalysisclient: Weblink
    def __init__(self) -> None: ...
    def start(self) -> None: ...
    def close(self) -> None: ...
    def get_current_server(self) -> tuple[str, int] | tuple[bool, str]:
        """目前連結主機"""
    def get_server_list(self) -> dict[str, Server] | tuple[bool, str]:
        """透過可連結主機"""
    def set_sever_by_name(self, servername: str) -> bool | None:
        """透過主機名稱切換連結主機"""
    def get_subscribe(self) -> list[FContract] | None:
        """查詢已註冊商品"""
    def subscribe(
        self,
        exchange: str,
        symbol: str,
        ym: str,
        cp: str,
        strike: str,
    ) -> tuple[bool, str]:
        """註冊商品"""
    def unsubscribe(
        self,
        exchange: str,
        symbol: str,
        ym: str,
        cp: str,
        strike: str,
    ) -> tuple[bool, str]:
        """反註冊商品"""
    def query_tick_data_trade(
        self,
        exchange: str,
        symbol: str,
        ym: str,
        strike: str,
        cp: str,
    ) -> FTickDataTradeResponse:
        """查詢成交價量"""
    def query_tick_data_bid(
        self,
        exchange: str,
        symbol: str,
        ym: str,
        strike: str,
        cp: str,
    ) -> FTickDataBidResponse:
        """查詢最佳買價量"""
    def query_tick_data_offer(
        self,
        exchange: str,
        symbol: str,
        ym: str,
        strike: str,
        cp: str,
    ) -> FTickDataOfferResponse:
        """查詢最佳賣價量"""
    def query_tick_data_implied(
        self,
        exchange: str,
        symbol: str,
        ym: str,
        strike: str,
        cp: str,
    ) -> FTickDataImpliedResponse:
        """查詢隱含價量"""
    def query_tick_data_open_close(
        self, exchange: str, symbol: str, ym: str, strike: str, cp: str
    ) -> FTickDataOpencloseResponse:
        """查詢開收盤價"""
    def query_tick_data_high_low(
        self, exchange: str, symbol: str, ym: str, strike: str, cp: str
    ) -> FTickDataHighLowResponse:
        """查詢最高最低價"""
    def query_tick_data_settle(
        self,
        exchange: str,
        symbol: str,
        ym: str,
        strike: str,
        cp: str,
    ) -> FTickDataSettleResponse:
        """查詢結算價"""
    def get_history_bardata(
        self,
        interval: str,
        startdate: datetime,
        enddate: datetime,
        productkind: str,
        exchange: str,
        symbol: str,
        ym: str,
        cp: str,
        strike: str,
        count: int | str,
    ) -> BarDataResponse:
        """查詢歷史K線資料"""
