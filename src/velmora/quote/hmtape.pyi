"""內期行情
註冊接收即時和查詢"""

import queue
from datetime import datetime
from typing import Callable, ClassVar, Final
from velmora.core.wirelink import *
from velmora.core.logger import *
from velmora.core.common import *
from velmora.core.error import *
from velmora.quote.hmrecs import *
from velmora.core.weblink import *

class Hmtape:
    """內期行情"""
    # Callbacks: None until a script sets them; the record callbacks run on the
    # receive thread of the client's connection.
    on_error: Callable[[str], object] | None
    on_connected: Callable[[], object] | None
    on_disonnected: Callable[[], object] | None
    on_tick_data_trade: Callable[[DTickDataTrade], object] | None
    on_tick_data_high_low: Callable[[DTickDataHighLow], object] | None
    on_index_data: Callable[[DIndexData], object] | None
    on_tick_data_bid_offer: Callable[[DTickDataBidOffer], object] | None
    on_tick_data_before_trade: Callable[[DTickDataBeforeTrade], object] | None
    on_tick_data_before_bid_offer: Callable[[DTickDataBeforeBidOffer], object] | None
    on_tick_data_open: Callable[[DTickDataOpen], object] | None
    on_tick_data_settle: Callable[[DTickDataSettle], object] | None
    logger: BackgroundLogger | None
    i020_queue: queue.Queue[DTickDataTrade | None]
    i021_queue: queue.Queue[DTickDataHighLow | None]
    i022_queue: queue.Queue[DTickDataBeforeTrade | None]
    i023_queue: queue.Queue[DTickDataOpen | None]
    i060_queue: queue.Queue[DIndexData | None]
    i080_queue: queue.Queue[DTickDataBidOffer | None]
    i082_queue: queue.Queue[DTickDataBeforeBidOffer | None]
    i072_queue: queue.Queue[DTickDataSettle | None]
    i020_temp: DTickDataTrade | None
    i021_temp: DTickDataHighLow | None
    i022_temp: DTickDataBeforeTrade | None
    i023_temp: DTickDataOpen | None
    i060_temp: DIndexData | None
    i080_temp: DTickDataBidOffer | None
    i082_temp: DTickDataBeforeBidOffer | None
    i072_temp: DTickDataSettle | None
    i020_subscribes: list[str]
    i021_subscribes: list[str]
    i022_subscribes: list[str]
    i023_subscribes: list[str]
    i060_subscribes: list[str]
    i080_subscribes: list[str]
    i082_subscribes: list[str]
    i072_subscribes: list[str]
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
    def set_sever_by_name(self, servername: str) -> tuple[bool, str]:
        """透過主機名稱切換連結主機"""
    def get_subscribe_trade_bid_offer(self) -> list[str]:
        """查詢已註冊成交.賣賣價量 商品"""
    def get_subscribe_highlow(self) -> list[str]:
        """查詢已註冊最高最低價商品代碼列表"""
    def get_subscribe_index_data(self) -> list[str]:
        """查詢已註冊現貨 商品"""
    def get_subscribe_open(self) -> list[str]:
        """查詢已註冊開盤價 商品"""
    def subscribe_trade_bid_offer(self, productid: str) -> tuple[bool, str]:
        """註冊成交價量及五檔

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def unsubscribe_trade_bid_offer(self, productid: str) -> tuple[bool, str]:
        """反註冊成交價量及五檔

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def subscribe_high_low(self, productid: str) -> tuple[bool, str]:
        """註冊最高最低價

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def unsubscribe_high_low(self, productid: str) -> tuple[bool, str]:
        """反註冊最高最低價

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def subscribe_open(self, productid: str) -> tuple[bool, str]:
        """註冊開盤價

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def unsubscribe_open(self, productid: str) -> tuple[bool, str]:
        """反註冊開盤價

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def subscribe_index_data(self, kind: str, index: str) -> tuple[bool, str]:
        """註冊現貨價

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | index | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def unsubscribe_index_data(self, kind: str, index: str) -> tuple[bool, str]:
        """反註冊現貨價

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | index | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def subscribe_settle(self, productid: str) -> tuple[bool, str]:
        """註冊收盤行情資料訊息含結算價及未平倉合約數

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def unsubscribe_settle(self, productid: str) -> tuple[bool, str]:
        """反註收盤行情資料訊息含結算價及未平倉合約數

        ##### Parameters
        | Name | Type | Description |
        | --- | --- | --- |
        | productid | str | 商品代碼 |

        ##### Returns
        | Type | Description |
        | --- | --- |
        | bool | 是否成功 |
        | str | 錯誤訊息 |
        """
    def query_tick_data_trade(self, productid: str) -> DTickDataTradeResponse:
        """查詢最後成交價量"""
    def query_tick_data_high_low(self, productid: str) -> DTickDataHighLowResponse:
        """查詢最高(低)價"""
    def query_tick_data_before_trade(self, productid: str) -> DTickDataBeforeTradeResponse:
        """查詢最後盤前成交價量"""
    def query_tick_data_open(self, productid: str) -> DTickDataOpenResponse:
        """查詢開盤價"""
    def query_index_data(self, productid: str) -> DIndexDataResponse:
        """查詢現貨成交價"""
    def query_tick_data_bid_offer(self, productid: str) -> DTickDataBidOfferResponse:
        """查詢最後五檔"""
    def query_tick_data_before_bid_offer(self, productid: str) -> DTickDataBeforeBidOfferResponse:
        """查詢最後盤前五檔"""
    def query_tick_data_settle(self, productid: str) -> DTickDataSettleResponse:
        """查詢收盤行情資料訊息含結算價及未平倉合約數"""
    def get_history_bardata(
        self,
        interval: str,
        startdate: datetime,
        enddate: datetime,
        productkind: str,
        productid: str,
        count: int | str,
    ) -> BarDataResponse:
        """查詢歷史K線資料"""

class Format:
    """內期行情訊息代碼"""
    I020: Final = '20'
    I021: Final = '21'
    I022: Final = '22'
    I023: Final = '23'
    I060: Final = '60'
    I080: Final = '80'
    I082: Final = '82'
    I072: Final = '72'
    X010: Final = 'X010'
    X020: Final = 'X020'
    X021: Final = 'X021'
    X060: Final = 'X060'
    X080: Final = 'X080'
    I020_HEAD: ClassVar[set[str]]
    I021_HEAD: ClassVar[set[str]]
    I022_HEAD: ClassVar[set[str]]
    I023_HEAD: ClassVar[set[str]]
    I060_HEAD: ClassVar[set[str]]
    I080_HEAD: ClassVar[set[str]]
    I082_HEAD: ClassVar[set[str]]
    I072_HEAD: ClassVar[set[str]]
