"""The broker's securities market-data service, simulated on 127.0.0.1.

Built on `TcpService` (broker.tcp). Every frame ends with 0xAA; bodies sent
are Big5. What the service does with a client's frames:

* 0xA1 (connecting): noted per connection (`connection.connected_users`).
* 0xA4 / 0xA5 (register / unregister an item): the body is one transaction
  code byte, two blanks and the item padded with blanks; the connection
  keeps its own registrations (a new connection starts with none).
* 0xA6 (query): answered with a 0xA7 reply frame holding the service's record
  of that code and item (`book`), unless `answer_queries` is off or the item
  is unknown (the client then waits in vain).

`push(code, item)` sends a 0xA8 frame with the record of that code and item
to every connection on which the item is registered for that code (pushes
for registered items only). A record is the code's decimal text, then its
fields, each preceded by 0x01; records of one body are joined with "|".

Plain Python: nothing here imports the package under test.
"""

import threading

from .tcp import SECURITIES, TcpService, eqtape_frame

HEAD_CONNECTING = b"\xa1"
REG_ITEM = b"\xa4"
UNREG_ITEM = b"\xa5"
HEAD_QUERY = b"\xa6"
HEAD_REPLY = b"\xa7"
HEAD_REAL = b"\xa8"
SPLIT_CODE = "\x01"

# Transaction codes: listed data by their number, OTC data by number + 21.
DATA01, DATA03, DATA06, DATA10, DATA12 = 1, 3, 6, 10, 12
OTC_DATA01, OTC_DATA03, OTC_DATA06, OTC_DATA11, OTC_DATA12 = 22, 24, 27, 32, 33

# What a subscription of each kind registers.
STOCK = (DATA01, DATA06, DATA12)
OTC = (OTC_DATA01, OTC_DATA06, OTC_DATA11)
INDEX = (DATA10,)
OTC_INDEX = (OTC_DATA12,)


def sample_fields(code, item):
    """A plausible record of `code` for `item`, as a list of texts."""
    if code == DATA01:
        return [item, "台積電", "24", "0", "0", "580.00", "638.00", "522.00", "N", "0", "0", "A",
                "Y", "Y", "20", "N", "1000", "TWD"]
    if code == OTC_DATA01:
        return [item, "元太科技", "28", "0", "0", "1", "190.50", "209.50", "171.50", "N", "0", "0",
                "A", "Y", "Y", "20", "1000", "TWD"]
    if code in (DATA06, OTC_DATA06):
        book = []
        for level in range(5):
            book += [f"{583.0 - level:.2f}", str(10 + level)]
        for level in range(5):
            book += [f"{584.0 + level:.2f}", str(20 + level)]
        return [item, "093015123456", " ", "0", "12345", "583.50", "3"] + book
    if code in (DATA12, OTC_DATA11):
        return [item, "580.00", "585.00", "578.00", "583.50", "12345", "133000"]
    if code in (DATA10, OTC_DATA12):
        return [item, "093015", "17123.45"]
    raise ValueError(f"no records of code {code}")


def record_text(code, fields):
    """One record: the code's decimal text, then each field after 0x01."""
    return str(code) + "".join(SPLIT_CODE + field for field in fields)


def body_of(*records):
    """Records (code, fields) joined with "|", in Big5."""
    return "|".join(record_text(code, fields) for code, fields in records).encode("big5")


def reply_frame(*records):
    return eqtape_frame(HEAD_REPLY, body_of(*records))


def push_frame(*records):
    return eqtape_frame(HEAD_REAL, body_of(*records))


def parse_request(frame):
    """(transaction code, item) of a register, unregister or query frame."""
    body = frame[50:-1]
    return body[0], body[3:].decode("utf-8").rstrip(" ")


class SecuritiesService:
    """The securities market-data service: a TcpService with its handlers."""

    def __init__(self, **options):
        self.tcp = TcpService(SECURITIES, **options)
        self.book = {}  # (code, item) -> fields; `sample_fields` when absent
        self.answer_queries = True
        self.queries = []  # (code, item) of every query, in arrival order
        self._lock = threading.Lock()
        self.tcp.handlers[HEAD_CONNECTING] = self._connecting
        self.tcp.handlers[REG_ITEM] = self._register
        self.tcp.handlers[UNREG_ITEM] = self._unregister
        self.tcp.handlers[HEAD_QUERY] = self._query

    # -- life cycle and access to the TCP service

    def start(self):
        self.tcp.start()
        return self

    def close(self):
        self.tcp.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def __getattr__(self, name):
        # connections, wait_connection, latest, kill, refuse, accept_again, port ...
        return getattr(self.tcp, name)

    # -- data

    def fields(self, code, item):
        return self.book.get((code, item)) or sample_fields(code, item)

    def registered(self, connection):
        """The (code, item) registrations of a connection, in the order made."""
        with self._lock:
            return list(getattr(connection, "registrations", []))

    def push(self, code, item, fields=None):
        """Pushes the record of (code, item) to every connection that
        registered it; returns how many connections got it."""
        frame = push_frame((code, fields if fields is not None else self.fields(code, item)))
        sent = 0
        for connection in list(self.tcp.connections):
            if connection.closed.is_set() or (code, item) not in self.registered(connection):
                continue
            try:
                connection.send_raw(frame)
                sent += 1
            except OSError:
                pass
        return sent

    # -- handlers (on the connection's thread)

    def _connecting(self, connection, frame):
        users = connection.__dict__.setdefault("connected_users", [])
        users.append(frame[28:46].decode("utf-8").rstrip(" "))

    def _register(self, connection, frame):
        key = parse_request(frame)
        with self._lock:
            registrations = connection.__dict__.setdefault("registrations", [])
            if key not in registrations:
                registrations.append(key)

    def _unregister(self, connection, frame):
        key = parse_request(frame)
        with self._lock:
            registrations = connection.__dict__.setdefault("registrations", [])
            if key in registrations:
                registrations.remove(key)

    def _query(self, connection, frame):
        code, item = parse_request(frame)
        with self._lock:
            self.queries.append((code, item))
        if not self.answer_queries:
            return
        connection.send_raw(reply_frame((code, self.fields(code, item))))
