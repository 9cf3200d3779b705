"""The broker's securities market-data service, simulated: `SecuritiesService()`.

It speaks the securities market-data frames (`tcp.eqtape_frame`, end byte
0xAA, heartbeat head 0xA3); bodies it sends are Big5. Beyond heartbeats:

* a connecting frame (head 0xA1) is noted per connection
  (`connection.connected_users`, the user ids of its header);
* a registration (head 0xA4) or unregistration (head 0xA5) of an item: the
  body is one transaction code byte, two blanks and the item padded with
  blanks; each connection keeps its own registrations
  (`service.registered(connection)`), so a new connection starts with none;
* a query (head 0xA6) is noted in `service.queries` and answered with a reply
  frame (head 0xA7) holding the service's record of that code and item,
  unless `service.answer_queries` is off.

`service.push(code, item)` sends a pushed frame (head 0xA8) with the record of
that code and item to every connection on which the item is registered for
that code: pushes for registered items only. A record is the code's decimal
text, then its fields, each preceded by 0x01; the records of one body are
joined with "|". The records come from `service.book[(code, item)]`, or else
`sample_fields(code, item)`.

Where later behaviour goes: a handler of a head the client sends is a function
`handler(connection, frame)` registered in `HANDLERS` with
`@HANDLERS.on(head)`; state the service keeps across frames belongs on
`SecuritiesService`, per connection in `prepare_connection`. A test that needs
one answer for one service only sets `service.handlers[head]` instead.

Plain Python: nothing here imports the package under test.
"""

import threading

from .handlers import Handlers
from .tcp import SECURITIES, TcpService, eqtape_frame

EQ_HEAD_CONNECTING = b"\xa1"
HEAD_CONNECTING = EQ_HEAD_CONNECTING
REG_ITEM = b"\xa4"
UNREG_ITEM = b"\xa5"
HEAD_QUERY = b"\xa6"
HEAD_REPLY = b"\xa7"
HEAD_REAL = b"\xa8"
SPLIT_CODE = "\x01"

# Transaction codes: listed data by their number, OTC data by number + 21.
DATA01, DATA03, DATA06, DATA10, DATA12 = 1, 3, 6, 10, 12
OTC_DATA01, OTC_DATA03, OTC_DATA06, OTC_DATA11, OTC_DATA12 = 22, 24, 27, 32, 33

HANDLERS = Handlers()


# ---- records and frames -------------------------------------------------------------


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
    """(transaction code, item) of a registration, unregistration or query frame."""
    body = frame[50:-1]
    return body[0], body[3:].decode("utf-8").rstrip(" ")


# ---- connection -------------------------------------------------------------------


@HANDLERS.on(EQ_HEAD_CONNECTING)
def note_connecting(connection, frame):
    connection.connected_users.append(frame[28:46].decode("utf-8").rstrip(" "))


# ---- registrations ----------------------------------------------------------------


@HANDLERS.on(REG_ITEM)
def register(connection, frame):
    key = parse_request(frame)
    with connection.service.lock:
        if key not in connection.registrations:
            connection.registrations.append(key)


@HANDLERS.on(UNREG_ITEM)
def unregister(connection, frame):
    key = parse_request(frame)
    with connection.service.lock:
        if key in connection.registrations:
            connection.registrations.remove(key)


# ---- queries ----------------------------------------------------------------------


@HANDLERS.on(HEAD_QUERY)
def answer_query(connection, frame):
    service = connection.service
    code, item = parse_request(frame)
    with service.lock:
        service.queries.append((code, item))
    if service.answer_queries:
        connection.send_raw(reply_frame((code, service.fields(code, item))))


# ---- the service ------------------------------------------------------------------


class SecuritiesService(TcpService):
    """The securities market-data service on 127.0.0.1; options as `TcpService`'s."""

    service_handlers = HANDLERS

    def __init__(self, **options):
        super().__init__(SECURITIES, **options)
        self.book = {}  # (code, item) -> fields; `sample_fields` when absent
        self.answer_queries = True
        self.queries = []  # (code, item) of every query, in arrival order
        self.lock = threading.Lock()

    def prepare_connection(self, connection):
        connection.connected_users = []
        connection.registrations = []  # (code, item), in the order made

    def fields(self, code, item):
        return self.book.get((code, item)) or sample_fields(code, item)

    def registered(self, connection):
        """The (code, item) registrations of a connection, in the order made."""
        with self.lock:
            return list(connection.registrations)

    def push(self, code, item, fields=None):
        """Pushes the record of (code, item) to every connection that
        registered it; returns how many connections got it."""
        frame = push_frame((code, fields if fields is not None else self.fields(code, item)))
        sent = 0
        for connection in list(self.connections):
            if connection.closed.is_set() or (code, item) not in self.registered(connection):
                continue
            try:
                connection.send_raw(frame)
                sent += 1
            except OSError:
                pass
        return sent
