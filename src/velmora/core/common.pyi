"""Helpers shared by every client."""

from dataclasses import dataclass
from typing import Any

# Leading field of the X-form item request of the futures market-data service.
function: str

class Common:
    """Helpers used through the class."""
    @staticmethod
    def parse_float(value: str | float | None) -> float:
        """A received field as a number; a field that holds none reads as 0.0."""
    @staticmethod
    def parse_number(value: str | int | None) -> int:
        """A received field as a whole number; a field that holds none reads as 0."""
    @staticmethod
    def get_productkind(productid: str) -> str:
        """"1" futures, "2" options, "4" spreads."""
    @staticmethod
    def check_symbol(exchange: str, symbol: str) -> bool: ...
    @staticmethod
    def bit_array_to_shift_left(header_length: int, frame: bytes) -> bytes: ...
    @staticmethod
    def bit_array_to_shift_right(header_length: int, frame: bytes) -> bytes: ...

@dataclass
class Response:
    ok: bool
    error: str
    data: Any = ...
