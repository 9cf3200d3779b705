"""Foreign contract records."""

from dataclasses import dataclass
from typing import Any

@dataclass
class Ovseries:
    """外期商品合約檔"""
    exchange: str
    symbol: str
    type: str
    monthyear: str
    strikeprice: str
    cp: str
    lasttradedate: str
    firsttradedate: str
    deliverydate: str
    def __init__(self, data: dict[str, Any]) -> None: ...
