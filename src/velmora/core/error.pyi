"""Message tables; attribute names double as error codes."""

from typing import ClassVar

class Error:
    MSG000: ClassVar[str]
    MSG001: ClassVar[str]
    MSG002: ClassVar[str]
    MSG003: ClassVar[str]
    MSG004: ClassVar[str]
    MSG005: ClassVar[str]
    MSG006: ClassVar[str]
    MSG007: ClassVar[str]
    MSG008: ClassVar[str]
    MSG009: ClassVar[str]
    MSG010: ClassVar[str]
    MSG011: ClassVar[str]
    MSG012: ClassVar[str]
    MSG013: ClassVar[str]
    MSG014: ClassVar[str]

class OrderError:
    MSG000: ClassVar[str]
    MSG001: ClassVar[str]
    MSG002: ClassVar[str]
    MSG003: ClassVar[str]
    MSG004: ClassVar[str]
    MSG005: ClassVar[str]
    MSG007: ClassVar[str]
    MSG008: ClassVar[str]
    MSG009: ClassVar[str]
    MSG010: ClassVar[str]
    MSG011: ClassVar[str]
    MSG012: ClassVar[str]
    MSG013: ClassVar[str]
    MSG014: ClassVar[str]
    MSG015: ClassVar[str]
    MSG016: ClassVar[str]
