"""Frame layouts and builders of the order, futures and securities services."""

from dataclasses import dataclass
from typing import Any, ClassVar
from velmora.core.common import *

class Raw:
    HEADER_LENGTH: ClassVar[int]
    END_LENGTH: ClassVar[int]
    HEAD_CONNECTING: ClassVar[bytes]
    HEAD_CONNECTED: ClassVar[bytes]
    HEAD_ALIVE: ClassVar[bytes]
    HEAD_MSG: ClassVar[bytes]
    HEAD_VIPMSG: ClassVar[bytes]
    END: ClassVar[bytes]
    @staticmethod
    def get_body_len(buffer: Any) -> int: ...

class ServiceSpec:
    HMDEAL_ORDER: ClassVar[str]
    HMDEAL_RERLY: ClassVar[str]
    HMDEAL_MATCH: ClassVar[str]
    OVDEAL_ORDER: ClassVar[str]
    OVDEAL_RERLY: ClassVar[str]
    OVDEAL_MATCH: ClassVar[str]
    HEADER_FORMAT: ClassVar[str]
    SYSTEMCODE: ClassVar[str]

    @dataclass
    class Header:
        head: Any
        messagetime: Any
        seq: Any
        function: Any
        systemcode: Any
        returnCode: Any
        encode: Any
        data: Any
        length: Any
    @staticmethod
    def connecting(userid: Any) -> Any: ...
    @staticmethod
    def alive() -> bytes: ...
    @staticmethod
    def msg(function: Any, seq: Any, body: Any) -> tuple[Any, ...]: ...

class QuoteSpec:
    HEADER_FORMAT: ClassVar[str]
    DATA_FORMAT: ClassVar[str]
    REG_ITEM: ClassVar[bytes]
    UNREG_ITEM: ClassVar[bytes]
    HEAD_REAL: ClassVar[bytes]
    HEAD_QUERY: ClassVar[bytes]
    FREG_ITEM: ClassVar[bytes]
    FUNREG_ITEM: ClassVar[bytes]
    FHEAD_REAL: ClassVar[bytes]
    FHEAD_QUERY: ClassVar[bytes]
    SPLIT_CODE: ClassVar[str]

    @dataclass
    class Header:
        head: Any
        messagetime: Any
        oldseq: Any
        newseq: Any
        userid: Any
        length: Any

    @dataclass
    class Data:
        type: Any
        productkind: Any
        productid: Any
    @staticmethod
    def connecting(userid: Any) -> bytes: ...
    @staticmethod
    def alive(userid: Any) -> bytes: ...
    @staticmethod
    def data(userid: Any, format: Any, type: Any, productkind: Any, productid: Any) -> bytes: ...
    @staticmethod
    def xdata(userid: Any, format: Any, type: Any, productkind: Any, productid: Any) -> bytes: ...
    @staticmethod
    def ovrecs(userid: Any, format: Any, function: Any, exchage: Any, symbol: Any, Ym: Any, cp: Any, strike: Any) -> bytes: ...
    @staticmethod
    def msg(systemcode: Any, function: Any, body: Any) -> bytes: ...

class EqtapeSpec:
    HEADER_FORMAT: ClassVar[str]
    DATA_FORMAT: ClassVar[str]
    HEAD_CONNECTING: ClassVar[bytes]
    HEAD_CONNECTED: ClassVar[bytes]
    HEAD_ALIVE: ClassVar[bytes]
    REG_ITEM: ClassVar[bytes]
    UNREG_ITEM: ClassVar[bytes]
    HEAD_QUERY: ClassVar[bytes]
    HEAD_REPLY: ClassVar[bytes]
    HEAD_REAL: ClassVar[bytes]
    SPLIT_CODE: ClassVar[str]
    END: ClassVar[bytes]

    class TransCode:
        Data01: ClassVar[bytes]
        Data03: ClassVar[bytes]
        Data06: ClassVar[bytes]
        Data10: ClassVar[bytes]
        Data12: ClassVar[bytes]
        OTC_Data01: ClassVar[bytes]
        OTC_Data03: ClassVar[bytes]
        OTC_Data06: ClassVar[bytes]
        OTC_Data11: ClassVar[bytes]
        OTC_Data12: ClassVar[bytes]

    @dataclass
    class Header:
        head: Any
        messagetime: Any
        oldseq: Any
        newseq: Any
        userid: Any
        transcode: Any
        ordersrc: Any
        length: Any

    @dataclass
    class Data:
        type: Any
        productkind: Any
        productid: Any
    @staticmethod
    def connecting(userid: Any) -> bytes: ...
    @staticmethod
    def alive(userid: Any) -> bytes: ...
    @staticmethod
    def data(userid: Any, format: Any, transcode: Any, product_id: Any) -> bytes: ...

@dataclass
class Server:
    """Server"""
    def __init__(self, data: dict[str, Any]) -> None: ...
