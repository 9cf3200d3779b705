"""Foreign exchange records and their process-wide registry."""

from typing import Any, ClassVar

class EXCHANGE:
    """外期交易所物件 """
    exchange: str
    name: str
    country: str
    currency: str
    def __init__(self, data: dict[str, Any]) -> None: ...

class EXCHANGES:
    # The process-wide registry, keyed by the record's code.
    EXCHANGES: ClassVar[dict[str, EXCHANGE]]
