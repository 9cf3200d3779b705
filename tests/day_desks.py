"""The desks of a trading day: one per client, each doing through the day
what a trader's script does with that client, and checking what it got.

A desk is made with the broker and the logged-in facade. `open()` sets its
callbacks and subscriptions once; `work(label)` is one round of the day: it
first waits until the client's line is back (after a fault), then pushes,
trades and queries, and checks each answer as it comes; `close_of_day()`
checks the whole day. A desk of a TCP client names its broker service in
`kind`; faults strike the clients of that service.
"""
import itertools
import threading

from broker.futures import FuturesService, book_fields, item, trade_fields
from day_env import ACCOUNTS, Stream, connection_of, wait_for

SERIALS = itertools.count(1)  # marks every pushed item of the day


def ask_at_once(questions):
    """Runs each (key, call) on a thread of its own, all at once; returns
    {key: answer}. A raising call fails the test with its exception."""
    answers, failures = {}, []

    def run(key, call):
        try:
            answers[key] = call()
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=run, args=question) for question in questions]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]
    return answers


class TcpDesk:
    """What every desk of a TCP client shares: the broker's side of its line."""
    kind = None

    def line(self):
        """The broker's side of the client's live connection, noted in
        `lines` when it is a new one (each fault must have made one)."""
        connection = connection_of(self.service, self.client)
        if not self.lines or self.lines[-1] is not connection:
            self.lines.append(connection)
        return connection


# ---- domestic futures market data ------------------------------------------------


class HmtapeDesk(TcpDesk):
    name, module, kind = "hmtape", "velmora.quote.hmtape", "futures"
    KEPT = ("TXFF6", "MXFF6")  # subscribed all day
    DROPPED = "TEFF6"  # subscribed, then unsubscribed before the first fault
    CODES = ("20", "80", "22", "82")  # what subscribe_trade_bid_offer registers
    PUSHES = 20  # trades per product and round

    def __init__(self, broker, facade):
        self.service = broker.futures
        self.client = facade.hmtape
        self.trades = Stream()
        self.books = Stream()
        self.pushed = {p: [] for p in self.KEPT}  # product -> serials, in push order
        self.lines = []

    def open(self):
        self.client.on_tick_data_trade = self.trades.add
        self.client.on_tick_data_bid_offer = self.books.add
        for productid in self.KEPT + (self.DROPPED,):
            assert self.client.subscribe_trade_bid_offer(productid) == (True, "")
        assert self.client.unsubscribe_trade_bid_offer(self.DROPPED) == (True, "")

    def settle(self):
        """The client's live connection, once it has registered again exactly
        what is still subscribed."""
        expected = {(code, p) for code in self.CODES for p in self.KEPT}
        connection = self.line()
        wait_for(lambda: self.service.registered(connection) == expected,
                 f"hmtape registrations {expected}, got {self.service.registered(connection)}")
        return connection

    def work(self, label):
        connection = self.settle()
        self.stream(connection, label)
        self.query(label)

    def stream(self, connection, label):
        # The unsubscribed product reaches no connection of the broker.
        assert self.service.push("20", self.DROPPED, trade_fields(self.DROPPED)) == 0
        books_before = len(self.books.snapshot())
        for productid in self.KEPT:
            serials = [next(SERIALS) for _ in range(self.PUSHES)]
            self.pushed[productid] += serials
            # Several trades per frame, as a busy market sends them.
            for chunk in range(0, len(serials), 5):
                items = [item("21", trade_fields(productid, total=s)) for s in serials[chunk:chunk + 5]]
                connection.send_raw(FuturesService.push_frame(*items))
            connection.send_raw(FuturesService.push_frame(item("22", book_fields(productid))))
        total = sum(len(s) for s in self.pushed.values())
        self.trades.wait(lambda items: len(items) >= total, f"hmtape trades ({label})")
        self.books.wait(lambda items: len(items) >= books_before + len(self.KEPT), f"hmtape books ({label})")

    def query(self, label):
        base = 20000 + next(SERIALS)
        for n, productid in enumerate(self.KEPT):
            self.service.set_quote("20", productid, trade_fields(productid, price=float(base + n)))
            self.service.set_quote("80", productid, book_fields(productid, base=base + 10 * n))
        # Each answer comes late and after a whole answer about another product.
        self.service.foreign, self.service.delay = True, 0.05
        try:
            answers = ask_at_once(
                [((productid, "trade"), lambda p=productid: self.client.query_tick_data_trade(p))
                 for productid in self.KEPT]
                + [((productid, "book"), lambda p=productid: self.client.query_tick_data_bid_offer(p))
                   for productid in self.KEPT])
        finally:
            self.service.foreign, self.service.delay = False, 0.0
        for n, productid in enumerate(self.KEPT):
            trade, book = answers[(productid, "trade")], answers[(productid, "book")]
            assert trade.ok and book.ok, (label, trade, book)
            assert (trade.data.commodityid, trade.data.matchprice) == (productid, base + n), (label, trade)
            assert (book.data.commodityid, book.data.bp1) == (productid, base + 10 * n), (label, book)

    def close_of_day(self):
        got = {p: [] for p in self.KEPT}
        for record in self.trades.snapshot():
            assert record.commodityid in got, f"a trade of {record.commodityid} was never subscribed"
            got[record.commodityid].append(record.matchtotalqty)
        # Every pushed trade arrived once, in the order it was pushed.
        assert got == self.pushed


# ---- account queries -------------------------------------------------------------


class LedgerDesk:
    """Both account clients: margin and positions of both accounts, asked at
    once; the web API answers one of them slowly in the slow round."""
    name, module, kind = "hmledger", "velmora.account.hmledger", None

    def __init__(self, broker, facade):
        self.hmledger = facade.hmledger
        self.ovledger = facade.ovledger
        self.actnos = [a["actno"] for a in ACCOUNTS]

    def open(self):
        pass

    def work(self, label):
        questions = []
        for actno in self.actnos:
            questions += [
                (("margin", actno), lambda a=actno: self.hmledger.get_margin(a, "TWD")),
                (("position", actno), lambda a=actno: self.hmledger.get_position(a)),
                (("foreign", actno), lambda a=actno: self.ovledger.get_position(a)),
            ]
        answers = ask_at_once(questions)
        for (what, actno), answer in answers.items():
            assert answer.ok, (label, what, actno, answer)
            rows = answer.data if isinstance(answer.data, list) else [answer.data]
            owners = {row.client_account if what == "foreign" else row.actno for row in rows}
            assert owners == {actno}, (label, what, actno, answer)

    def close_of_day(self):
        pass


DESKS = (HmtapeDesk, LedgerDesk)
