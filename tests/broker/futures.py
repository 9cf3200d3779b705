"""The broker's futures market-data service, simulated: `FuturesService()`.

It speaks the futures market-data frames (`tcp.quote_frame`), domestic and
foreign alike.

Where later behaviour goes: a handler of a head the clients send (a
subscription, a query) is a function `handler(connection, frame)` registered
in `HANDLERS` with `@HANDLERS.on(head)`, in the section below for the domestic
or the foreign market; state the service keeps across frames (subscriptions,
the data to answer with) belongs on `FuturesService`. Data pushed unasked is
sent by the test with `connection.push(quote_frame(...))`. A test that needs
one answer for one service only sets `service.handlers[head]` instead.

Both markets: the connecting frame (head 0x01) is recorded in `requests`
with the user id it announces.

Domestic market (heads 0x20 register, 0x21 unregister, 0x24 query). A
request body is either the fixed form (type 2 characters, product kind 1,
product id 20, blank-padded) or the separated form (function, type, kind, id
joined by 0x01), used with the four-character X codes.

* `requests`: every request parsed, in arrival order, as `Request` (head,
  function, code, kind, productid, separated, connection);
  `requests_of(connection)` those of one connection.
* `registered(connection=None)`: the set of (code, productid) registered on
  a connection now (the latest by default).
* `set_quote(code, productid, *items)`: what a query with request code
  `code` about `productid` is answered with: one frame per data item (a
  field list), then the end frame. No quote set: an end frame alone (no data).
* `push(code, productid, fields)`: sends a push frame of the item kind that
  answers request code `code` to every connection that registered (code,
  productid); returns how many got it. `push_frame(*item_texts)` builds a
  push frame of any items, `push_raw(body)` sends any push body.
* Switches per test: `delay` (seconds before a query is answered, on a
  timer), `foreign` (a whole answer about another product goes out first),
  `silent` (queries go unanswered).

Foreign market (heads 0x50 register, 0x51 unregister, 0x53 query; the body
is function, exchange, symbol, ym, cp, strike joined by 0x01). A contract is
the tuple (exchange, symbol, ym, cp, strike).

* `foreign_requests`: every foreign request as `ForeignRequest`;
  `foreign_requests_of(connection=None)` those of one connection;
  `foreign_registered(connection=None)` the contracts registered now.
* `set_foreign_quote(contract, *parts)`: the data parts (texts made by
  `trade_part` ... `settle_part`) a query about `contract` is answered with:
  one frame carrying the item, then a frame with the end item ("PT0"). No
  quote set: the end item alone. The switches `delay`, `foreign` (an answer
  about another contract goes out first) and `silent` apply too.
* `push_foreign(contract, *parts)`: a push (head 0x52) of one item to every
  connection registered for the contract; returns how many got it.
  `push_foreign_raw(body)` sends any push body.

Item codes by request code: "20" -> "21" (trade), "80" -> "22" (order book),
"22" -> "27" (pre-open trade), "82" -> "28" (pre-open order book), "21" ->
"25" (high and low), "23" -> "26" (opening), "60" -> "15" (index), "72" ->
"33" (closing); an X code is its own item code. Field lists of each kind:
`trade_fields`, `book_fields`, `high_low_fields`, `open_fields`,
`index_fields`, `settle_fields`.

Plain Python: nothing here imports the package under test.
"""

import threading
from dataclasses import dataclass

from .handlers import Handlers
from .tcp import FUTURES, TcpService, quote_frame

HANDLERS = Handlers()

HEAD_CONNECTING = b"\x01"


@dataclass
class Request:
    head: bytes
    function: str
    code: str
    kind: str
    productid: str
    separated: bool
    connection: object = None


# ---- both markets -----------------------------------------------------------------


@HANDLERS.on(HEAD_CONNECTING)
def record_connecting(connection, frame):
    userid = frame[28:48].decode("utf-8").rstrip(" ")
    connection.service.record(Request(frame[:1], "", "", "", userid, False, connection))


# ---- domestic futures and options -------------------------------------------------

REG_ITEM = b"\x20"
UNREG_ITEM = b"\x21"
HEAD_REAL = b"\x23"
HEAD_QUERY = b"\x24"
SEPARATOR = "\x01"

ITEM_CODES = {"20": "21", "80": "22", "22": "27", "82": "28", "21": "25", "23": "26",
              "60": "15", "72": "33", "X020": "X020", "X021": "X021", "X060": "X060",
              "X080": "X080"}


def parse_request(frame):
    """A domestic register, unregister or query frame as a Request."""
    body = frame[50:-1].decode("utf-8")
    if SEPARATOR in body:
        function, code, kind, productid = body.split(SEPARATOR)
        return Request(frame[:1], function, code, kind, productid, True)
    return Request(frame[:1], "", body[:2].rstrip(" "), body[2:3].rstrip(" "), body[3:].rstrip(" "),
                   False)


def item(code, fields):
    """The text of one item: its code, then the fields joined by "@"."""
    return code + "@".join(str(f) for f in fields)


def trade_fields(productid, price=22000.0, quantity=1, total=10, pairs=()):
    """A trade: positions 0 to 7, one unread, then the count and the pairs."""
    fields = [productid, "084500000000", price, quantity, total, 3, 4, "084500123456", ""]
    if pairs:
        fields.append(len(pairs))
        for p, q in pairs:
            fields += [p, q]
    return fields


def book_fields(productid, base=22000):
    """An order book: the id, five bid levels, five offer levels."""
    fields = [productid]
    for k in range(5):
        fields += [base - k, 10 + k]
    for k in range(5):
        fields += [base + 1 + k, 20 + k]
    return fields


def high_low_fields(productid, high=22100.0, low=21900.0):
    return [productid, "090000000000", high, low]


def open_fields(productid, price=22010.0, quantity=5):
    return [productid, "084500000000", price, quantity]


def index_fields(index, value=21950.5):
    return [index, "090000000000", value]


def settle_fields(productid):
    return [productid] + [float(22000 + i) for i in range(8)] + list(range(11)) + [22005.0, 777, 3]


SAMPLES = {"20": trade_fields, "80": book_fields, "22": trade_fields, "82": book_fields,
           "21": high_low_fields, "23": open_fields, "60": index_fields, "72": settle_fields}


@HANDLERS.on(REG_ITEM)
@HANDLERS.on(UNREG_ITEM)
def register_item(connection, frame):
    request = parse_request(frame)
    request.connection = connection
    connection.service.record(request)


@HANDLERS.on(HEAD_QUERY)
def answer_query(connection, frame):
    service = connection.service
    request = parse_request(frame)
    request.connection = connection
    service.record(request)
    if service.silent:
        return
    if service.delay:
        threading.Timer(service.delay, service.answer, (connection, request)).start()
    else:
        service.answer(connection, request)


# ---- foreign futures and options --------------------------------------------------

FREG_ITEM = b"\x50"
FUNREG_ITEM = b"\x51"
FHEAD_REAL = b"\x52"
FHEAD_QUERY = b"\x53"


@dataclass
class ForeignRequest:
    head: bytes
    function: str
    exchange: str
    symbol: str
    ym: str
    cp: str
    strike: str
    connection: object = None

    @property
    def contract(self):
        return (self.exchange, self.symbol, self.ym, self.cp, self.strike)


def parse_foreign_request(frame):
    """A foreign register, unregister or query frame (body fields joined by 0x01)."""
    function, exchange, symbol, ym, cp, strike = frame[50:-1].decode("utf-8").split(SEPARATOR)
    return ForeignRequest(frame[:1], function, exchange, symbol, ym, cp, strike)


def foreign_part(code, *values):
    return SEPARATOR.join([code] + [str(v) for v in values])


def contract_part(contract, denominator="100", multiply="1"):
    """The first part of an item: exchange, symbol, ym, strike, cp, the two display factors."""
    exchange, symbol, ym, cp, strike = contract
    return SEPARATOR.join([exchange, symbol, ym, strike, cp, str(denominator), str(multiply)])


def foreign_content(contract, *parts):
    """An item's content: the contract part, then each data part, joined by "@"."""
    return "@".join([contract_part(contract)] + list(parts))


def trade_part(total=120, price=23410.25, volume=2, time="093001123"):
    return foreign_part("P1", total, price, volume, time)


def bid_part(base=23410.0):
    values = []
    for k in range(10):
        values += [base - k * 0.25, 10 + k]
    return foreign_part("P2", *values)


def offer_part(base=23410.5):
    values = []
    for k in range(10):
        values += [base + k * 0.25, 20 + k]
    return foreign_part("P3", *values)


def implied_part(bid=23410.0, bid_volume=3, offer=23410.5, offer_volume=4):
    return foreign_part("P4", bid, bid_volume, offer, offer_volume)


def high_low_part(high=23500.0, low=23300.0):
    return foreign_part("P5", high, low)


def open_close_part(opening=23350.0, closing=23400.0):
    return foreign_part("P6", opening, closing)


def settle_part(current=23380.0, new=23395.0):
    return foreign_part("P7", current, new)


@HANDLERS.on(FREG_ITEM)
@HANDLERS.on(FUNREG_ITEM)
def register_contract(connection, frame):
    request = parse_foreign_request(frame)
    request.connection = connection
    connection.service.record_foreign(request)


@HANDLERS.on(FHEAD_QUERY)
def answer_foreign_query(connection, frame):
    service = connection.service
    request = parse_foreign_request(frame)
    request.connection = connection
    service.record_foreign(request)
    if service.silent:
        return
    if service.delay:
        threading.Timer(service.delay, service.answer_foreign, (connection, request)).start()
    else:
        service.answer_foreign(connection, request)


# ---- the service ------------------------------------------------------------------


class FuturesService(TcpService):
    """The futures market-data service on 127.0.0.1; options as `TcpService`'s."""

    service_handlers = HANDLERS

    def __init__(self, **options):
        super().__init__(FUTURES, **options)
        self.requests = []
        self.quotes = {}
        self.delay = 0.0
        self.foreign = False
        self.silent = False
        self._lock = threading.Lock()
        self._registered = {}  # connection -> set of (code, productid)
        self.foreign_requests = []
        self.foreign_quotes = {}
        self._foreign_registered = {}  # connection -> set of contracts

    def forget_closed(self):
        super().forget_closed()
        with self._lock:
            for table in (self._registered, self._foreign_registered):
                for connection in [c for c in table if c.closed.is_set()]:
                    del table[connection]

    # -- what arrived

    def record(self, request):
        with self._lock:
            self.requests.append(request)
            table = self._registered.setdefault(request.connection, set())
            if request.head == REG_ITEM:
                table.add((request.code, request.productid))
            elif request.head == UNREG_ITEM:
                table.discard((request.code, request.productid))

    def requests_of(self, connection):
        with self._lock:
            return [r for r in self.requests if r.connection is connection]

    def registered(self, connection=None):
        connection = connection or self.latest
        with self._lock:
            return set(self._registered.get(connection, ()))

    # -- domestic answers and pushes

    def set_quote(self, code, productid, *items):
        self.quotes[(code, productid)] = list(items)

    def answer_frames(self, code, productid):
        """The frames that answer a query: one per data item, then the end."""
        reply_code = ITEM_CODES.get(code, code)
        frames = [quote_frame(HEAD_QUERY, item(reply_code, fields).encode("utf-8"))
                  for fields in self.quotes.get((code, productid), [])]
        frames.append(quote_frame(HEAD_QUERY, reply_code.encode("utf-8")))
        return frames

    def answer(self, connection, request):
        frames = []
        if self.foreign:
            other = "OTHER" + request.productid
            plain = request.code[1:] if request.code.startswith("X") else request.code
            self.quotes.setdefault((request.code, other), [SAMPLES[plain](other)])
            frames += self.answer_frames(request.code, other)
        frames += self.answer_frames(request.code, request.productid)
        try:
            for frame in frames:
                connection.send_raw(frame)
        except OSError:
            pass  # the client went away

    @staticmethod
    def push_frame(*items, lead="0"):
        """A push frame carrying the given item texts."""
        return quote_frame(HEAD_REAL, (lead + "".join("|" + text for text in items)).encode("utf-8"))

    def push(self, code, productid, fields):
        frame = self.push_frame(item(ITEM_CODES[code], fields))
        sent = 0
        for connection in list(self.connections):
            if (code, productid) in self.registered(connection) and not connection.closed.is_set():
                connection.send_raw(frame)
                sent += 1
        return sent

    def push_raw(self, body, connection=None):
        (connection or self.latest).send_raw(quote_frame(HEAD_REAL, body))

    # -- foreign requests, answers and pushes

    def record_foreign(self, request):
        with self._lock:
            self.foreign_requests.append(request)
            table = self._foreign_registered.setdefault(request.connection, set())
            if request.head == FREG_ITEM:
                table.add(request.contract)
            elif request.head == FUNREG_ITEM:
                table.discard(request.contract)

    def foreign_requests_of(self, connection=None):
        connection = connection or self.latest
        with self._lock:
            return [r for r in self.foreign_requests if r.connection is connection]

    def foreign_registered(self, connection=None):
        connection = connection or self.latest
        with self._lock:
            return set(self._foreign_registered.get(connection, ()))

    def set_foreign_quote(self, contract, *parts):
        self.foreign_quotes[tuple(contract)] = list(parts)

    def foreign_answer_frames(self, contract):
        """The frames that answer a query: the item (when a quote is set), then the end item."""
        frames = []
        parts = self.foreign_quotes.get(tuple(contract))
        if parts:
            frames.append(quote_frame(FHEAD_QUERY, ("0|PT" + foreign_content(contract, *parts)).encode("utf-8")))
        frames.append(quote_frame(FHEAD_QUERY, b"0|PT0"))
        return frames

    def answer_foreign(self, connection, request):
        frames = []
        if self.foreign:
            exchange, symbol, ym, cp, strike = request.contract
            other = (exchange, "OTHER" + symbol, ym, cp, strike)
            self.foreign_quotes.setdefault(other, [trade_part(price=1.0), bid_part(1.0), settle_part(1.0, 1.0)])
            frames += self.foreign_answer_frames(other)
        frames += self.foreign_answer_frames(request.contract)
        try:
            for frame in frames:
                connection.send_raw(frame)
        except OSError:
            pass  # the client went away

    def push_foreign(self, contract, *parts):
        frame = quote_frame(FHEAD_REAL, ("0|PT" + foreign_content(contract, *parts)).encode("utf-8"))
        sent = 0
        for connection in list(self.connections):
            if tuple(contract) in self.foreign_registered(connection) and not connection.closed.is_set():
                connection.send_raw(frame)
                sent += 1
        return sent

    def push_foreign_raw(self, body, connection=None):
        (connection or self.latest).send_raw(quote_frame(FHEAD_REAL, body))
