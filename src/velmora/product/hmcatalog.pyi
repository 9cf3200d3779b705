"""Domestic product records, domestic product information records and the process-wide
product registry."""

from dataclasses import dataclass
from typing import Any, ClassVar

@dataclass
class Hmcatalog:
    """內期商品"""
    kind_id: str
    name: str
    stock_id: str
    subtype: str
    contract_size: float
    strike_price_decimal_locator: int
    def __init__(self, data: dict[str, Any]) -> None: ...

@dataclass
class HmcatalogInfo:
    """內期商品資訊"""
    product_type: str
    product_code: str
    contract_type: str
    contract_size: str
    order_decimal_places: str
    name: str
    stock_code: str
    initial_margin: str
    currency: str
    maintenance_margin: str
    tickvalue: float | None
    def __init__(self, data: dict[str, Any]) -> None: ...

@dataclass
class Hmcatalogs:
    # The process-wide registry, keyed by the record's code.
    Hmcatalogs: ClassVar[dict[str, Hmcatalog]]
