"""Foreign contract records (plain-class twin of ovseries)."""

from typing import Any

class CODESERIES:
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
