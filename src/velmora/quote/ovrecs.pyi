"""Foreign futures market-data records, bars and the responses of the foreign market-data
queries."""

from dataclasses import dataclass
from typing import Any, Sequence
from velmora.core.common import *

@dataclass
class FContract:
    exchage: str
    symbol: str
    ym: str
    strike: str
    cp: str
    display_denominator: float
    display_multiply: float

@dataclass
class FTickDataTrade:
    """即時成交價量"""
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    total: int
    lastprice: float
    lastvolume: int
    time: str
    def __init__(self, contract: FContract, data: Sequence[str]) -> None: ...

@dataclass
class FTickDataBid:
    """即時最佳買進報價"""
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    BidDOM1Price: float
    BidDOM1Volume: int
    BidDOM2Price: float
    BidDOM2Volume: int
    BidDOM3Price: float
    BidDOM3Volume: int
    BidDOM4Price: float
    BidDOM4Volume: int
    BidDOM5Price: float
    BidDOM5Volume: int
    BidDOM6Price: float
    BidDOM6Volume: int
    BidDOM7Price: float
    BidDOM7Volume: int
    BidDOM8Price: float
    BidDOM8Volume: int
    BidDOM9Price: float
    BidDOM9Volume: int
    BidDOM10Price: float
    BidDOM10Volume: int
    def __init__(self, contract: FContract, data: Sequence[str]) -> None: ...

@dataclass
class FTickDataOffer:
    """FTickDataOffer"""
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    OfferDOM1Price: float
    OfferDOM1Volume: int
    OfferDOM2Price: float
    OfferDOM2Volume: int
    OfferDOM3Price: float
    OfferDOM3Volume: int
    OfferDOM4Price: float
    OfferDOM4Volume: int
    OfferDOM5Price: float
    OfferDOM5Volume: int
    OfferDOM6Price: float
    OfferDOM6Volume: int
    OfferDOM7Price: float
    OfferDOM7Volume: int
    OfferDOM8Price: float
    OfferDOM8Volume: int
    OfferDOM9Price: float
    OfferDOM9Volume: int
    OfferDOM10Price: float
    OfferDOM10Volume: int
    def __init__(self, contract: FContract, data: Sequence[str]) -> None: ...

@dataclass
class FTickDataImplied:
    """即時隱含買賣價量"""
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    ImpliedBidPrice: float
    ImpliedBidVolume: int
    ImpliedOfferPrice: float
    ImpliedOfferVolume: int
    def __init__(self, contract: FContract, data: Sequence[str]) -> None: ...

@dataclass
class FTickDataHighLow:
    """即時最高最低價"""
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    High: float
    Low: float
    def __init__(self, contract: FContract, data: Sequence[str]) -> None: ...

@dataclass
class FTickDataOpenclose:
    """即時開收盤價"""
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    Opening: float
    Closing: float
    def __init__(self, contract: FContract, data: Sequence[str]) -> None: ...

@dataclass
class FTickDataSettle:
    """即時結算價"""
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    CurrStl: float
    NewStl: float
    def __init__(self, contract: FContract, data: Sequence[str]) -> None: ...

@dataclass
class FTickDataTradeResponse:
    """成交價量查詢回覆物件"""
    ok: bool
    error: str
    data: FTickDataTrade | None

@dataclass
class FTickDataBidResponse:
    """最佳買價量查詢回覆物件"""
    ok: bool
    error: str
    data: FTickDataBid | None

@dataclass
class FTickDataOfferResponse:
    """最佳賣價量查詢回覆物件"""
    ok: bool
    error: str
    data: FTickDataOffer | None

@dataclass
class FTickDataImpliedResponse:
    """隱含價量查詢回覆物件"""
    ok: bool
    error: str
    data: FTickDataImplied | None

@dataclass
class FTickDataHighLowResponse:
    """最高最低價查詢回覆物件"""
    ok: bool
    error: str
    data: FTickDataHighLow | None

@dataclass
class FTickDataOpencloseResponse:
    """開收盤價查詢回覆物件"""
    ok: bool
    error: str
    data: FTickDataOpenclose | None

@dataclass
class FTickDataSettleResponse:
    """結算價查詢回覆物件"""
    ok: bool
    error: str
    data: FTickDataSettle | None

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
