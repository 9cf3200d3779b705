"""Domestic product records (plain-class twin of hmcatalog) and their process-wide
registry."""

from typing import Any, ClassVar

class X72:
    """內期商品"""
    kind_id: str
    name: str
    stock_id: str
    subtype: str
    contract_size: float
    strike_price_decimal_locator: int
    def __init__(self, data: dict[str, Any]) -> None: ...

class X72S:
    # The process-wide registry, keyed by the record's code.
    X72S: ClassVar[dict[str, X72]]
