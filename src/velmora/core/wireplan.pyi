"""Frame layouts and builders of the order, futures and securities services."""

from dataclasses import dataclass
from typing import Any, ClassVar, Final
from velmora.core.common import *

class Raw:
    HEADER_LENGTH: Final = 50
    END_LENGTH: Final = 1
    HEAD_CONNECTING: Final = b'\x01'
    HEAD_CONNECTED: Final = b'\x02'
    HEAD_ALIVE: Final = b'\x13'
    HEAD_MSG: Final = b'\x11'
    HEAD_VIPMSG: Final = b'0'
    END: Final = b'\n'
    @staticmethod
    def get_body_len(buffer: bytes) -> int: ...

class ServiceSpec:
    HMDEAL_ORDER: Final = '200'
    HMDEAL_RERLY: Final = '300'
    HMDEAL_MATCH: Final = '301'
    OVDEAL_ORDER: Final = '210'
    OVDEAL_RERLY: Final = '310'
    OVDEAL_MATCH: Final = '311'
    HEADER_FORMAT: Final = 'c9s10s3s3s7sc14sh'
    SYSTEMCODE: Final = 'API'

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
    def connecting(userid: bytes) -> bytes: ...
    @staticmethod
    def alive() -> bytes: ...
    @staticmethod
    def msg(function: str, seq: bytes, body: bytes) -> tuple[bytes, bytes]: ...

class QuoteSpec:
    HEADER_FORMAT: Final = 'c9s9s9s20s2s'
    DATA_FORMAT: Final = '2s1s20s'
    REG_ITEM: Final = b' '
    UNREG_ITEM: Final = b'!'
    HEAD_REAL: Final = b'#'
    HEAD_QUERY: Final = b'$'
    FREG_ITEM: Final = b'P'
    FUNREG_ITEM: Final = b'Q'
    FHEAD_REAL: Final = b'R'
    FHEAD_QUERY: Final = b'S'
    SPLIT_CODE: Final = '\x01'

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
    def connecting(userid: str) -> bytes: ...
    @staticmethod
    def alive(userid: str) -> bytes: ...
    @staticmethod
    def data(userid: str, format: bytes, type: str, productkind: str, productid: str) -> bytes: ...
    @staticmethod
    def xdata(userid: str, format: bytes, type: str, productkind: str, productid: str) -> bytes: ...
    @staticmethod
    def ovrecs(
        userid: str,
        format: bytes,
        function: str,
        exchage: str,
        symbol: str,
        Ym: str,
        cp: str,
        strike: str,
    ) -> bytes: ...
    @staticmethod
    def msg(systemcode: str, function: str, body: bytes) -> bytes: ...

class EqtapeSpec:
    HEADER_FORMAT: Final = 'c9s9s9s18s1s1s2s'
    DATA_FORMAT: Final = '2s1s20s'
    HEAD_CONNECTING: Final = b'\xa1'
    HEAD_CONNECTED: Final = b'\xa2'
    HEAD_ALIVE: Final = b'\xa3'
    REG_ITEM: Final = b'\xa4'
    UNREG_ITEM: Final = b'\xa5'
    HEAD_QUERY: Final = b'\xa6'
    HEAD_REPLY: Final = b'\xa7'
    HEAD_REAL: Final = b'\xa8'
    SPLIT_CODE: Final = '\x01'
    END: Final = b'\xaa'

    class TransCode:
        Data01: Final = b'\x01'
        Data03: Final = b'\x03'
        Data06: Final = b'\x06'
        Data10: Final = b'\n'
        Data12: Final = b'\x0c'
        OTC_Data01: Final = b'\x16'
        OTC_Data03: Final = b'\x18'
        OTC_Data06: Final = b'\x1b'
        OTC_Data11: Final = b' '
        OTC_Data12: Final = b'!'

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
    def connecting(userid: str) -> bytes: ...
    @staticmethod
    def alive(userid: str) -> bytes: ...
    @staticmethod
    def data(userid: str, format: bytes, transcode: bytes, product_id: str) -> bytes: ...

class Server:
    """One entry of a server list of the login reply."""
    # A data class without fields: any two entries compare equal, none hashes.
    __hash__: ClassVar[None]  # type: ignore[assignment]
    __match_args__: ClassVar[tuple[()]]
    name: str
    ip: str
    port: int
    def __init__(self, data: dict[str, Any]) -> None: ...
