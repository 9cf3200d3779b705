"""Domestic contract records (plain-class twin of hmseries)."""

from typing import Any

class X71:
    """內期商品合約檔"""
    prod_id: str
    month: str
    cp: str
    stikeprice: float
    maxprice: float
    minprice: float
    premium: float
    divdate: str
    def __init__(self, data: dict[str, Any]) -> None: ...
