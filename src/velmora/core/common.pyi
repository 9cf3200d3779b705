"""Helpers shared by every client."""

from dataclasses import dataclass
from typing import Any
function: str

class Common:
    """Helpers used through the class."""
    @staticmethod
    def parse_float(value: Any) -> Any: ...
    @staticmethod
    def parse_number(value: Any) -> Any: ...
    @staticmethod
    def get_productkind(productid: Any) -> str: ...
    @staticmethod
    def check_symbol(exchange: Any, symbol: Any) -> bool: ...
    @staticmethod
    def bit_array_to_shift_left(header_length: Any, frame: Any) -> bytes: ...
    @staticmethod
    def bit_array_to_shift_right(header_length: Any, frame: Any) -> bytes: ...

@dataclass
class Response:
    ok: bool
    error: str
    data: Any = ...
