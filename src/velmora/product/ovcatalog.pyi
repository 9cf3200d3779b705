"""Foreign product records and the process-wide product registry."""

from dataclasses import dataclass
from typing import Any, ClassVar

@dataclass
class Ovcatalog:
    """外期商品"""
    exchange: str
    symbol: str
    type: str
    name: str
    shortname: str
    country: str
    currency: str
    def __init__(self, data: dict[str, Any]) -> None: ...

@dataclass
class Ovcatalogs:
    # The process-wide registry, keyed by the record's code.
    Ovcatalogs: ClassVar[dict[str, Ovcatalog]]
