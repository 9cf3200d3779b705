"""A pure-Python order client, written to be fast, as the yardstick of ours.

What both order clients share: a background logger whose lines a thread
writes (masked, escaped, stamped), the request limiter with its printed
trace, the order-service frames, the sequence numbers, a TCP link whose
receive thread cuts frames and hands them to the client, and the client's
set-up and guards. pyorder_domestic.py and pyorder_foreign.py hold what each
client has of its own.

It does the work our clients do on the order path and on the receive path
of a report, as a Python developer who wants speed would write it: records
with slots, constants prepared once, attributes read once into locals, the
texts of the time cached per second (and nothing else cached). The frame
transform and the product rules are the package's own velmora.core.common,
the records the script sees those of velmora.trade.*recs: both clients use
the same ones.

Left out, being off the measured paths: reconnection and heartbeat timing
of the link, fills, order changes and history queries.
"""
import base64
import collections
import json
import os
import socket
import threading
import time
import urllib.parse

from velmora.core.common import Common

HEADER_LENGTH = 50
HEAD_CONNECTING = 0x01
HEAD_CONNECTED = 0x02
HEAD_ALIVE = 0x13
HEAD_VIPMSG = 0x30
SPLIT = "\x01"

_shift_left = Common.bit_array_to_shift_left
_shift_right = Common.bit_array_to_shift_right
_time_ns = time.time_ns


# ---- the texts of the time, made once per second -----------------------------------


class Clock:
    """The local time's texts for the current second."""

    __slots__ = ("second", "hms", "ordertime", "mdate", "tradedate", "stamp")

    def __init__(self):
        self.second = -1

    def at(self, second):
        if second != self.second:
            local = time.localtime(second)
            self.hms = time.strftime("%H%M%S", local).encode()
            self.ordertime = time.strftime("%H:%M:%S", local)
            self.mdate = time.strftime("%Y-%m-%d %H:%M:%S", local)
            self.tradedate = time.strftime("%Y%m%d", local)
            self.stamp = time.strftime("[%Y-%m-%d %H:%M:%S.", local)
            self.second = second
        return self


_clock = Clock()


def now_texts():
    """(clock of this second, milliseconds)."""
    second, nanos = divmod(_time_ns(), 1_000_000_000)
    return _clock.at(second), nanos // 1_000_000


# ---- secrets and the background logger -------------------------------------------------

MASK = "******"


def secret_forms(*secrets):
    """Every form in which a secret may reach a log line, longest first: as
    given, JSON-escaped, percent-encoded, in Base64 (standard and URL-safe,
    with and without padding)."""
    forms = []

    def add(form):
        if isinstance(form, str) and len(form) >= 4 and form not in forms:
            forms.append(form)

    for secret in secrets:
        if not isinstance(secret, str) or len(secret) < 4:
            continue
        add(secret)
        for ascii_only in (True, False):
            add(json.dumps(secret, ensure_ascii=ascii_only)[1:-1])
        add(urllib.parse.quote(secret, safe=""))
        add(urllib.parse.quote_plus(secret, safe=""))
        try:
            raw = secret.encode()
        except UnicodeEncodeError:
            continue
        for encode in (base64.b64encode, base64.urlsafe_b64encode):
            encoded = encode(raw).decode("ascii")
            add(encoded)
            add(encoded.rstrip("="))
    forms.sort(key=len, reverse=True)
    return tuple(forms)


def _escapes():
    table = {code: f"\\x{code:02x}" for code in (*range(0x20), 0x7F, *range(0x80, 0xA0))}
    table.update({ord("\n"): "\\n", ord("\r"): "\\r", ord("\t"): "\\t",
                  0x2028: "\\u2028", 0x2029: "\\u2029"})
    return table


ESCAPES = _escapes()


class BackgroundLogger:
    """log() keeps the text and the time; a thread masks, escapes, stamps
    and writes the lines in rounds, so a caller never waits for the disk."""

    ROUND = 0.02

    def __init__(self, directory, log_file_name, secrets=()):
        os.makedirs(directory, exist_ok=True)
        self.path = os.path.join(directory, log_file_name)
        self._forms = secrets
        pending = collections.deque()
        self._pending = pending
        append = pending.append

        def log(message, _append=append, _now=_time_ns):
            _append((_now(), message))
        self.log = log
        self._file = open(self.path, "ab")
        self._lock = threading.Lock()
        self._clock = Clock()  # the writer's own: stamps are made on its thread
        self._closed = False
        threading.Thread(target=self._run, name="pyorder-logger", daemon=True).start()

    def _run(self):
        while not self._closed:
            time.sleep(self.ROUND)
            self.flush()

    def flush(self):
        with self._lock:
            pending, lines, forms = self._pending, [], self._forms
            popleft, clock = pending.popleft, self._clock
            while pending:
                at, message = popleft()
                text = message if type(message) is str else str(message)
                for form in forms:
                    if form in text:
                        text = text.replace(form, MASK)
                if not text.isprintable():
                    text = text.translate(ESCAPES)
                second, nanos = divmod(at, 1_000_000_000)
                lines.append(f"{clock.at(second).stamp}{nanos // 1_000_000:03d}] {text}\n")
            if lines and not self._file.closed:
                self._file.write("".join(lines).encode("utf-8", "backslashreplace"))
                self._file.flush()

    def close(self):
        self._closed = True
        self.flush()
        self._file.close()


# ---- the request limiter -----------------------------------------------------------------


class Limiter:
    """At most `countm_max` requests per window of `minute_MAX` ms, every
    decision traced on the console."""

    def __init__(self, countm_max, minute_MAX):
        self._Countm_MAX = countm_max
        self._minute_MAX = minute_MAX
        self._Countm = 0
        self._start_time = None

    def check_count_by_minute(self):
        most = self._Countm_MAX
        if most == 0:
            return True
        now = time.time() * 1000
        start = self._start_time
        if start is None:
            start = self._start_time = now
        elapsed = now - start
        if elapsed > self._minute_MAX - 1:
            self._Countm = 0
            self._start_time = now
            elapsed = 0
        count = self._Countm
        if count == 0:
            self._start_time = now
            elapsed = 0
        if count < most:
            count = self._Countm = count + 1
            self.onTracem(f"ms : {elapsed} count = {count}")
            return True
        self.onTracem(f"ms : {elapsed} count = {count}")
        return False

    def onTracem(self, message):
        print(message)


# ---- order-service frames and sequence numbers -------------------------------------------

_HEADER_TAIL = b"API" + b"0000000" + b"1" + b" " * 14  # system code, return code, encode, data
_CONNECTING_SEQ = b"0".ljust(10)


def message_time():
    clock, millis = now_texts()
    return clock.hms + b"%03d" % millis


def msg(function, seq, body):
    """(transformed frame, plain frame) of a head-0x30 message."""
    plain = b"".join((b"0", message_time(), seq.ljust(10)[:10], function.ljust(3).encode()[:3],
                      _HEADER_TAIL, len(body).to_bytes(2, "big"), body, b"\n"))
    return _shift_left(HEADER_LENGTH, plain), plain


def connecting(userid):
    plain = b"".join((b"\x01", message_time(), _CONNECTING_SEQ, b"   ", _HEADER_TAIL,
                      len(userid).to_bytes(2, "big"), userid, b"\n"))
    return _shift_left(HEADER_LENGTH, plain)


class Sequence:
    """The sequence numbers of one order logic: prefix and serial."""

    def __init__(self):
        self._order_current_serial = 0
        self._lock = threading.Lock()
        self._beginseq = ""

    def set_beginseq(self, seq):
        if not isinstance(seq, str):
            raise TypeError("seq must be str")
        seq = seq.strip()
        if not seq:
            return
        with self._lock:
            self._beginseq = seq
            self._order_current_serial = 0

    def getseq(self):
        with self._lock:
            serial = self._order_current_serial = self._order_current_serial + 1
            return f"{self._beginseq}{serial:04d}"


# ---- the link ------------------------------------------------------------------------------


class Link:
    """One connection to the order service: `socket`, `connected`, and a
    receive thread that cuts whole frames and hands those of the accepted
    heads to `on_message` (a failing handler never ends the thread)."""

    def __init__(self, address, on_message, connecting_frame):
        self.socket = socket.create_connection(address)
        self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.connected = True
        self.alive_at = time.monotonic()
        self._on_message = on_message
        self._thread = threading.Thread(target=self._run, name="pyorder-link", daemon=True)
        self._thread.start()
        self.socket.sendall(connecting_frame)

    def _run(self):
        recv, on_message = self.socket.recv, self._on_message
        rest = b""
        try:
            while True:
                data = recv(65536)
                if not data:
                    break
                data = rest + data if rest else data
                start, size = 0, len(data)
                while size - start >= HEADER_LENGTH + 1:
                    end = start + HEADER_LENGTH + 1 + ((data[start + 48] << 8) | data[start + 49])
                    if end > size:
                        break
                    frame = data[start:end]
                    start = end
                    head = frame[0]
                    if head == HEAD_VIPMSG or head == HEAD_CONNECTED:
                        try:
                            on_message(frame)
                        except Exception as error:  # the link's guard
                            print("link: handler failed:", error)
                    elif head == HEAD_ALIVE:
                        self.alive_at = time.monotonic()
                rest = data[start:]
        except OSError:
            pass
        finally:
            self.connected = False

    def close(self):
        self.connected = False
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        self._thread.join(5)


# ---- what both clients share ---------------------------------------------------------------


def subscription_body(account):
    return account.company.encode() + b"\x01" + account.actno.encode() + b"\x01\x01*"


class OrderClient:
    """Set-up, the connection confirmation and the failure path of the
    receive handler; a subclass gives its order logic, texts and limit."""

    LOG_FILE = "pyorder.txt"
    LIMIT_SETTING = ""

    def __init__(self, settings, address):
        self._enabled = False
        self.logger = None
        self._limmiter = None
        self._wirelink = None
        self._usersettings = settings
        self._address = address
        self.on_reply = self.on_match = self.on_error = None
        self.confirmed = threading.Event()

    def start(self, directory):
        settings = self._usersettings
        self.logger = BackgroundLogger(directory, self.LOG_FILE, secret_forms(
            getattr(settings, "ca_password", None), getattr(settings, "technical_analysis_token", None)))
        self._limmiter = Limiter(getattr(settings, self.LIMIT_SETTING), 1000)
        self._wirelink = Link(self._address, self._wirelink_on_message,
                              connecting(settings.userid.encode()))
        self._enabled = True

    def close(self):
        self._enabled = False
        self._wirelink.close()
        self.logger.close()

    def confirm_connection(self, message):
        logic = self._replylogic
        logic.set_beginseq(message[10:15].decode())
        sendall = self._wirelink.socket.sendall
        for account in self._usersettings.accounts.values():
            frame, _ = msg("SU1", logic.getseq().encode(), subscription_body(account))
            sendall(frame)
        self.confirmed.set()

    def receive_failed(self, error):
        text = "wirelink_on_message -Exception " + str(error)
        on_error = self.on_error
        if on_error is not None:
            on_error(text)
        self.logger.log(text)

    def report(self, text):
        on_error = self.on_error
        if on_error is not None:
            on_error(text)
