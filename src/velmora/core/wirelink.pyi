"""The TCP connection client of every TCP service."""

import threading
from collections.abc import Callable, Collection
from velmora.core.wireplan import *

class _Socket:
    """The socket of one connection attempt; frames are written with sendall()."""
    def sendall(self, data: bytes) -> None:
        """Writes the whole frame, never interleaved with another writer's."""
    def close(self) -> None: ...
    def fileno(self) -> int: ...
    def getsockname(self) -> tuple[str, int]: ...
    def getpeername(self) -> tuple[str, int]: ...

class Wirelink:
    """One TCP connection to one service: connect() returns at once; the outcome and
    every received frame arrive through the callbacks on the link's own threads.
    close() ends it."""
    host: str
    port: int
    on_connected: Callable[[str], object] | None
    on_disonnected: Callable[[str], object] | None
    on_alive: Callable[[str], object] | None
    on_message: Callable[[bytes], object] | None
    on_error: Callable[[BaseException], object] | None
    socket: _Socket | None
    alive_interval: float
    reconnect_interval: float
    handshakebuffer: bytes | None
    accepthead: Collection[bytes]
    thread: threading.Thread | None
    receive_thread: threading.Thread | None
    stop_event: threading.Event
    def __init__(
        self,
        host: str,
        port: int,
        handshakebuffer: bytes | None = ...,
        accepthead: Collection[bytes] = ...,
        alive_interval: float = ...,
        reconnect_interval: float = ...,
        on_connected: Callable[[str], object] | None = ...,
        on_disonnected: Callable[[str], object] | None = ...,
        on_alive: Callable[[str], object] | None = ...,
        on_message: Callable[[bytes], object] | None = ...,
        on_error: Callable[[BaseException], object] | None = ...,
    ) -> None: ...
    def connect(self) -> None:
        """Starts connecting on a new thread and returns at once."""
    def close(self) -> None:
        """Ends the link: no further reconnection; waits for the link's threads; closes
        the socket."""
    @property
    def alive(self) -> bool: ...
    @property
    def connected(self) -> bool: ...
    @property
    def enabled(self) -> bool: ...
