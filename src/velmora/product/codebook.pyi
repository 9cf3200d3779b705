"""Foreign product records (plain-class twin of ovcatalog) and their process-wide registry."""

from typing import Any, ClassVar

class CODEBOOK:
    """外期商品"""
    exchange: str
    symbol: str
    type: str
    name: str
    shortname: str
    country: str
    currency: str
    def __init__(self, data: dict[str, Any]) -> None: ...

class CODEBOOKS:
    # The process-wide registry, keyed by the record's code.
    CODEBOOKS: ClassVar[dict[str, CODEBOOK]]
