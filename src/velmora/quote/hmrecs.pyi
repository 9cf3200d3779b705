"""內期行情物件"""

from dataclasses import dataclass
from typing import Any, Sequence
from velmora.core.common import *

@dataclass
class DTickDataTrade:
    """成交價揭示"""
    commodityid: str
    infotime: str
    matchprice: float
    matchquantity: int
    matchtotalqty: int
    matchbuycnt: int
    matchsellcnt: int
    matchtime: str
    matchpricedata: list[float]
    matchqtydata: list[int]
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DTickDataHighLow:
    """最高最低價揭示"""
    commodityid: str
    showtime: str
    dayhighprice: float
    daylowprice: float
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DTickDataBeforeTrade:
    """盤前揭示成交價揭示"""
    commodityid: str
    infotime: str
    matchprice: float
    matchquantity: int
    matchtotalqty: int
    matchbuycnt: int
    matchsellcnt: int
    matchtime: str
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DTickDataOpen:
    """開盤價揭示"""
    commodityid: str
    opentime: str
    openprice: float
    openquantity: int
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DIndexData:
    """現貨價"""
    index_kind: str
    index_time: str
    index_value: float
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DTickDataBidOffer:
    """委託簿揭示"""
    commodityid: str
    bp1: float
    bp2: float
    bp3: float
    bp4: float
    bp5: float
    bq1: int
    bq2: int
    bq3: int
    bq4: int
    bq5: int
    sp1: float
    sp2: float
    sp3: float
    sp4: float
    sp5: float
    sq1: int
    sq2: int
    sq3: int
    sq4: int
    sq5: int
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DTickDataBeforeBidOffer:
    """盤前委託簿揭示"""
    commodityid: str
    bp1: float
    bp2: float
    bp3: float
    bp4: float
    bp5: float
    bq1: int
    bq2: int
    bq3: int
    bq4: int
    bq5: int
    sp1: float
    sp2: float
    sp3: float
    sp4: float
    sp5: float
    sq1: int
    sq2: int
    sq3: int
    sq4: int
    sq5: int
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DTickDataSettle:
    """收盤行情資料訊息含結算價及未平倉合約數"""
    commodityid: str
    period_high_price: float
    period_low_price: float
    daily_high_price: float
    daily_low_price: float
    open_price: float
    last_bid_price: float
    last_ask_price: float
    close_price: float
    total_bid_orders: int
    total_bid_volume: int
    total_ask_orders: int
    total_ask_volume: int
    total_trades: int
    total_trade_volume: int
    merged_bid_orders: int
    merged_bid_volume: int
    merged_ask_orders: int
    merged_ask_volume: int
    merged_volume: int
    settlement_price: float
    open_interest: int
    block_trade_volume: int
    def __init__(self, data: Sequence[str]) -> None: ...

@dataclass
class DTickDataTradeResponse:
    """成交價量查詢回覆物件"""
    ok: bool
    error: str
    data: DTickDataTrade | None

@dataclass
class DTickDataHighLowResponse:
    """最高最低價查詢回覆物件"""
    ok: bool
    error: str
    data: DTickDataHighLow | None

@dataclass
class DTickDataBeforeTradeResponse:
    """試撮成交價量查詢回覆物件"""
    ok: bool
    error: str
    data: DTickDataBeforeTrade | None

@dataclass
class DTickDataOpenResponse:
    """開盤價查詢回覆物件"""
    ok: bool
    error: str
    data: DTickDataOpen | None

@dataclass
class DIndexDataResponse:
    """現貨價格查詢回覆物件"""
    ok: bool
    error: str
    data: DIndexData | None

@dataclass
class DTickDataBidOfferResponse:
    """最佳買賣價查詢回覆物件"""
    ok: bool
    error: str
    data: DTickDataBidOffer | None

@dataclass
class DTickDataBeforeBidOfferResponse:
    """試撮最佳買賣價查詢回覆物件"""
    ok: bool
    error: str
    data: DTickDataBeforeBidOffer | None

@dataclass
class DTickDataSettleResponse:
    """收盤行情資料訊息含結算價及未平倉合約數回覆物件"""
    ok: bool
    error: str
    data: DTickDataSettle | None

@dataclass
class BarData:
    """K線資料物件"""
    productId: str
    productkind: str
    date: str
    time: str
    open: float
    high: float
    low: float
    close: float
    volume: int
    def __init__(self) -> None: ...

@dataclass
class BarDataResponse:
    """K線資料回覆物件"""
    ok: bool
    error: str
    data: list[BarData] | None
