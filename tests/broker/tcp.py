"""The machinery the broker's three simulated TCP services share, on 127.0.0.1.

Every service speaks the one frame envelope: a 50-byte header whose first byte
is the head and whose bytes 48 and 49 carry the body length (most significant
byte first on little-endian hosts), the body, one end byte. A `TcpService`
listens on a port the OS chooses and serves each client connection on a
thread of its own:

* it records every byte received and cuts the stream into frames by the
  length field alone;
* it answers each heartbeat frame (head 0x13, or 0xA3 on the securities
  service) with a heartbeat frame of its own service, unless told to be
  silent.

Tests script the rest per connection: push frames whole, split at chosen
offsets or several in one write, go silent, stop reading, close or reset;
per service: refuse new connections and accept again on the same port.

What a service answers beyond heartbeats lives in its own module, each with a
`TcpService` subclass and a `Handlers` table of its heads:
order.py (`OrderService`), futures.py (`FuturesService`), securities.py
(`SecuritiesService`). A service copies its module's table into its
`handlers`, a dict from one-byte head to `handler(connection, frame)` that a
test may change for one service. A plain `TcpService(kind)` only answers
heartbeats.

Plain Python: nothing here imports the package under test.
"""

import datetime
import select
import socket
import struct
import sys
import threading
import time

from .handlers import Handlers

ORDER = "order"
FUTURES = "futures"
SECURITIES = "securities"
KINDS = (ORDER, FUTURES, SECURITIES)

HEADER_LENGTH = 50
END_LENGTH = 1
MIN_FRAME = HEADER_LENGTH + END_LENGTH

HEAD_ALIVE = b"\x13"
EQ_HEAD_ALIVE = b"\xa3"
ALIVE_HEADS = (HEAD_ALIVE, EQ_HEAD_ALIVE)
END = b"\x0a"
EQ_END = b"\xaa"

DEFAULT_TIMEOUT = 5.0


# ---- frames -------------------------------------------------------------------


def length_field(n):
    """The two length bytes of a body of n bytes."""
    return struct.pack(">H" if sys.byteorder == "little" else "<H", n)


def body_length(data, offset=0):
    """The body length in the header that starts at `offset`."""
    hi, lo = data[offset + HEADER_LENGTH - 2], data[offset + HEADER_LENGTH - 1]
    return (hi << 8) | lo if sys.byteorder == "little" else hi | (lo << 8)


def cut_frames(data):
    """Cuts bytes into whole frames by the length field: (frames, rest)."""
    data = bytes(data)
    frames, at = [], 0
    while len(data) - at >= MIN_FRAME:
        size = HEADER_LENGTH + body_length(data, at) + END_LENGTH
        if len(data) - at < size:
            break
        frames.append(data[at:at + size])
        at += size
    return frames, data[at:]


def message_time():
    """Nine digits: hours, minutes, seconds, milliseconds (cut)."""
    return datetime.datetime.now().strftime("%H%M%S%f")[:9].encode()


def _field(value, width):
    value = value.encode() if isinstance(value, str) else bytes(value)
    return value.ljust(width, b" ")[:width]


def order_frame(head, body=b"", *, seq=b"", function=b"", return_code=b"0000000", encode=b"0"):
    """An order-service frame (header c9s10s3s3s7sc14s + length)."""
    header = (head + message_time() + _field(seq, 10) + _field(function, 3) + b"API"
              + _field(return_code, 7) + _field(encode, 1) + b" " * 14)
    return header + length_field(len(body)) + body + END


def quote_frame(head, body=b"", *, userid=b"API"):
    """A futures market-data frame (header c9s9s9s20s + length)."""
    header = head + message_time() + b" " * 18 + _field(userid, 20)
    return header + length_field(len(body)) + body + END


def eqtape_frame(head, body=b"", *, userid=b"API"):
    """A securities market-data frame (header c9s9s9s18s1s1s + length), end byte 0xAA."""
    header = head + message_time() + b" " * 18 + _field(userid, 18) + b"  "
    return header + length_field(len(body)) + body + EQ_END


def service_frame(kind, head, body=b""):
    """A frame of the given service with the given head and body."""
    if kind == ORDER:
        return order_frame(head, body)
    if kind == FUTURES:
        return quote_frame(head, body)
    return eqtape_frame(head, body)


def heartbeat_frame(kind):
    """The heartbeat frame a service sends."""
    if kind == ORDER:
        now = message_time()
        return order_frame(HEAD_ALIVE, seq=now + b" ")
    if kind == FUTURES:
        return quote_frame(HEAD_ALIVE)
    return eqtape_frame(EQ_HEAD_ALIVE)


def _wait(condition, predicate, timeout, what):
    with condition:
        if not condition.wait_for(predicate, timeout):
            raise TimeoutError(f"broker: no {what} within {timeout} s")


# ---- one client connection ------------------------------------------------------


class Connection:
    """One accepted client connection of a service."""

    def __init__(self, service, sock):
        self.service = service
        self.sock = sock
        self.peer = sock.getpeername()
        self.answer_heartbeat = service.answer_heartbeat
        self.received = bytearray()  # every byte, in arrival order
        self.closed = threading.Event()  # set when the stream has ended
        self._changed = threading.Condition()
        self._reading = threading.Event()
        self._reading.set()
        self._write_lock = threading.Lock()
        self._cut = 0  # bytes of `received` already cut into frames
        self._frames = []  # those frames
        service.prepare_connection(self)
        self._thread = threading.Thread(target=self._run, name=f"broker-{service.kind}-{self.peer[1]}",
                                        daemon=True)

    def start(self):
        """Starts reading; the service lists the connection first, so that a
        test that saw the connection's answers also finds it in the list."""
        self._thread.start()

    # -- what was received

    @property
    def frames(self):
        """Every whole frame received so far."""
        with self._changed:
            return list(self._frames)

    def wait_frames(self, count=1, head=None, timeout=DEFAULT_TIMEOUT):
        """Waits for `count` frames (of `head`, when given); returns them all."""
        def matching():
            return [f for f in self._frames if head is None or f[:1] == head]
        _wait(self._changed, lambda: len(matching()) >= count, timeout, f"{count} frames")
        with self._changed:
            return matching()

    def wait_bytes(self, count, timeout=DEFAULT_TIMEOUT):
        _wait(self._changed, lambda: len(self.received) >= count, timeout, f"{count} bytes")

    def wait_closed(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the client has closed its side (or the connection ended)
        and the connection's reader thread has finished."""
        if not self.closed.wait(timeout):
            raise TimeoutError(f"broker: connection {self.peer} still open after {timeout} s")
        self._join()

    # -- what to send

    def push(self, *frames, split=None, pause=0.02):
        """Writes the frames joined as one byte string. `split`: offsets into
        that string at which to cut it, written apart with `pause` seconds
        between the pieces (the client then reads them apart)."""
        data = b"".join(frames)
        cuts = [0] + sorted(split or []) + [len(data)]
        for i, (start, stop) in enumerate(zip(cuts, cuts[1:])):
            if i and pause:
                time.sleep(pause)
            self.send_raw(data[start:stop])

    def send_raw(self, data):
        with self._write_lock:
            self.sock.sendall(data)

    # -- scripted behaviour

    def silence(self):
        """Stops answering heartbeats (keeps reading)."""
        self.answer_heartbeat = False

    def stop_reading(self):
        """Stops reading: the client's writes back up once the buffers fill."""
        self._reading.clear()

    def resume_reading(self):
        self._reading.set()

    def close(self):
        """Closes the connection in order (the client reads the end of the stream)."""
        self._reading.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._join()

    def reset(self):
        """Aborts the connection: the client gets a reset, not an orderly end."""
        self._reading.set()
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Wakes our reader without sending anything; the close then resets.
            self.sock.shutdown(socket.SHUT_RD)
        except OSError:
            pass
        self.sock.close()
        self._join()

    def _join(self):
        if self._thread.ident is not None and threading.current_thread() is not self._thread:
            self._thread.join(DEFAULT_TIMEOUT)

    # -- the reader

    def _run(self):
        try:
            while True:
                self._reading.wait()
                try:
                    data = self.sock.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                with self._changed:
                    self.received += data
                    frames, rest = cut_frames(self.received[self._cut:])
                    self._cut = len(self.received) - len(rest)
                    self._frames += frames
                    self._changed.notify_all()
                for frame in frames:
                    self._handle(frame)
        finally:
            # The stream has ended: nothing more can be said on it, and an
            # open socket would sit in CLOSE-WAIT until the service closes.
            with self._write_lock:
                self.sock.close()
            with self._changed:
                self.closed.set()
                self._changed.notify_all()

    def _handle(self, frame):
        handler = self.service.handlers.get(frame[:1])
        if handler is None:
            return
        try:
            handler(self, frame)
        except OSError:
            pass  # the client went away while we answered


# ---- one service -----------------------------------------------------------------


def answer_alive(connection, frame):
    """Every service answers a heartbeat frame with one of its own."""
    if connection.answer_heartbeat:
        connection.send_raw(heartbeat_frame(connection.service.kind))


ALIVE_HANDLERS = Handlers({HEAD_ALIVE: answer_alive, EQ_HEAD_ALIVE: answer_alive})


class TcpService:
    """One TCP service of the broker on 127.0.0.1, on a port the OS chooses.

    A subclass names its own heads in `service_handlers` (a `Handlers` table:
    one-byte head -> `handler(connection, frame)`); each instance starts from
    the heartbeat handlers plus those, in its own `handlers` dict. A handler
    runs on the connection's reader thread, in arrival order, and answers with
    `connection.send_raw(...)` or `connection.push(...)`.
    """

    service_handlers = Handlers()

    def __init__(self, kind=FUTURES, *, host="127.0.0.1", port=0, answer_heartbeat=True,
                 recv_buffer=None):
        """`recv_buffer`: a fixed receive buffer size for the connections (a
        small one lets a test back up a client's writes quickly)."""
        if kind not in KINDS:
            raise ValueError(f"unknown service kind {kind!r}")
        self.kind = kind
        self.host = host
        self.port = port
        self.answer_heartbeat = answer_heartbeat
        self.recv_buffer = recv_buffer
        self.connections = []
        self.handlers = {**ALIVE_HANDLERS, **self.service_handlers}
        self._changed = threading.Condition()
        self._listener = None
        self._accepter = None
        self._wake = None

    # -- life cycle

    def start(self):
        self._listen()
        return self

    def close(self):
        """Stops listening and closes every connection."""
        self.refuse()
        for connection in list(self.connections):
            connection.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    @property
    def address(self):
        return self.host, self.port

    # -- connections

    def prepare_connection(self, connection):
        """Gives a new connection the service's per-connection state before
        its first frame is read; a subclass adds its own."""

    def wait_connection(self, count=1, timeout=DEFAULT_TIMEOUT):
        """Waits until `count` connections were accepted; returns the count-th."""
        _wait(self._changed, lambda: len(self.connections) >= count, timeout,
              f"connection number {count}")
        return self.connections[count - 1]

    def forget_closed(self):
        """Drops the record of connections that have ended (long-running tests
        that count memory); the numbering of `wait_connection` goes on from
        the connections that remain."""
        with self._changed:
            self.connections[:] = [c for c in self.connections if not c.closed.is_set()]

    @property
    def latest(self):
        return self.connections[-1] if self.connections else None

    def descriptors(self):
        """The descriptors the service holds now: its listener, the wake-up
        pair of its accepter and the sockets of its open connections."""
        socks = [c.sock for c in list(self.connections) if not c.closed.is_set()]
        if self._listener is not None:
            socks += [self._listener, *self._wake]
        return {s.fileno() for s in socks if s.fileno() >= 0}

    def frames(self):
        """Every frame received on every connection, connection by connection."""
        return [frame for connection in list(self.connections) for frame in connection.frames]

    def refuse(self):
        """Stops listening: new connections are refused; live ones stay."""
        if self._listener is None:
            return
        self._wake[1].send(b"x")
        self._accepter.join(DEFAULT_TIMEOUT)
        self._listener.close()
        for end in self._wake:
            end.close()
        self._listener = self._accepter = self._wake = None

    def accept_again(self):
        """Listens again on the same port."""
        if self._listener is None:
            self._listen()

    def kill(self):
        """The server dies: nothing listens and every connection is reset."""
        self.refuse()
        for connection in list(self.connections):
            connection.reset()

    # -- the accepter

    def _listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.recv_buffer:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.recv_buffer)
        listener.bind((self.host, self.port))
        listener.listen(16)
        self.port = listener.getsockname()[1]
        self._listener = listener
        self._wake = socket.socketpair()
        self._accepter = threading.Thread(target=self._accept, args=(listener, self._wake[0]),
                                          name=f"broker-{self.kind}-accept", daemon=True)
        self._accepter.start()

    def _accept(self, listener, wake):
        while True:
            ready, _, _ = select.select([listener, wake], [], [])
            if wake in ready:
                return
            try:
                sock, _ = listener.accept()
            except OSError:
                continue
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            connection = Connection(self, sock)
            with self._changed:
                self.connections.append(connection)
                self._changed.notify_all()
            connection.start()
