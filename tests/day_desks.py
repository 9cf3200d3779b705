"""The desks of a trading day: one per client, each doing through the day
what a trader's script does with that client, and checking what it got.

A desk is made with the broker and the logged-in facade. `open()` sets its
callbacks and subscriptions once; `work(label)` is one round of the day: it
first waits until the client's line is back (after a fault), then pushes,
trades and queries, and checks each answer as it comes; `close_of_day()`
checks the whole day. A desk of a TCP client names its broker service in
`kind`; faults strike the clients of that service.
"""
import collections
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


# ---- foreign futures market data -------------------------------------------------


class OvtapeDesk(TcpDesk):
    name, module, kind = "ovtape", "velmora.quote.ovtape", "futures"
    # (exchange, symbol, ym, cp, strike)
    KEPT = (("CME", "ES", "202603", "F", ""), ("CME", "NQ", "202603", "F", ""))
    DROPPED = ("CBT", "YM", "202603", "F", "")
    PUSHES = 20

    def __init__(self, broker, facade):
        self.service = broker.futures
        self.client = facade.ovtape
        self.trades = Stream()
        self.pushed = {c[1]: [] for c in self.KEPT}  # symbol -> serials, in push order
        self.lines = []

    def open(self):
        self.client.on_tick_data_trade = self.trades.add
        for contract in self.KEPT + (self.DROPPED,):
            assert self.client.subscribe(*contract) == (True, "")
        assert self.client.unsubscribe(*self.DROPPED) == (True, "")

    def settle(self):
        line = self.line()
        wait_for(lambda: self.service.foreign_registered(line) == set(self.KEPT),
                 f"ovtape registrations, got {self.service.foreign_registered(line)}")
        return line

    def work(self, label):
        from broker.futures import FHEAD_REAL, foreign_content, quote_frame, settle_part, trade_part
        line = self.settle()
        assert self.service.push_foreign(self.DROPPED, trade_part()) == 0
        for contract in self.KEPT:
            serials = [next(SERIALS) for _ in range(self.PUSHES)]
            self.pushed[contract[1]] += serials
            frames = [quote_frame(FHEAD_REAL, ("0|PT" + foreign_content(contract, trade_part(total=s))).encode())
                      for s in serials]
            for chunk in range(0, len(frames), 5):
                line.push(*frames[chunk:chunk + 5])  # several frames in one write
        total = sum(len(s) for s in self.pushed.values())
        self.trades.wait(lambda items: len(items) >= total, f"ovtape trades ({label})")
        prices = {}
        for n, contract in enumerate(self.KEPT):
            prices[contract] = 5000.25 + next(SERIALS) % 100 + n
            self.service.set_foreign_quote(contract, trade_part(price=prices[contract]), settle_part())
        # Each answer comes late and after a whole answer about another contract.
        self.service.foreign, self.service.delay = True, 0.05
        try:
            answers = ask_at_once([(c, lambda c=c: self.client.query_tick_data_trade(c[0], c[1], c[2], c[4], c[3]))
                                   for c in self.KEPT])
        finally:
            self.service.foreign, self.service.delay = False, 0.0
        for contract, answer in answers.items():
            assert answer.ok, (label, contract, answer)
            assert (answer.data.symbol, answer.data.lastprice) == (contract[1], prices[contract]), (label, answer)

    def close_of_day(self):
        got = {symbol: [] for symbol in self.pushed}
        for record in self.trades.snapshot():
            assert record.symbol in got, f"a trade of {record.symbol} was never subscribed"
            got[record.symbol].append(record.total)
        assert got == self.pushed


# ---- securities market data ------------------------------------------------------


class EqtapeDesk(TcpDesk):
    name, module, kind = "eqtape", "velmora.quote.eqtape", "securities"
    KEPT = ("2330", "2317")
    DROPPED = "2454"
    CODES = (1, 6, 12)  # what sub_stock registers: basic data, trades, open and close
    TRADES = 6
    PUSHES = 20

    def __init__(self, broker, facade):
        self.service = broker.securities
        self.client = facade.eqtape
        self.ticks = Stream()
        self.pushed = {p: [] for p in self.KEPT}
        self.lines = []

    def open(self):
        self.client.on_tick_data = self.ticks.add
        for item in self.KEPT + (self.DROPPED,):
            assert self.client.sub_stock(item) == (True, "")
        assert self.client.unsub_stock(self.DROPPED) == (True, "")

    def settle(self):
        expected = {(code, p) for code in self.CODES for p in self.KEPT}
        line = self.line()
        wait_for(lambda: set(self.service.registered(line)) == expected,
                 f"eqtape registrations {expected}, got {self.service.registered(line)}")
        return line

    def tick(self, item, volume, price="583.50"):
        from broker.securities import sample_fields
        fields = sample_fields(self.TRADES, item)
        fields[4], fields[5] = str(volume), price
        return fields

    def work(self, label):
        from broker.securities import push_frame
        line = self.settle()
        assert self.service.push(self.TRADES, self.DROPPED) == 0
        for item in self.KEPT:
            serials = [next(SERIALS) for _ in range(self.PUSHES)]
            self.pushed[item] += serials
            for chunk in range(0, len(serials), 5):
                line.send_raw(push_frame(*[(self.TRADES, self.tick(item, s)) for s in serials[chunk:chunk + 5]]))
        total = sum(len(s) for s in self.pushed.values())
        self.ticks.wait(lambda items: len(items) >= total, f"eqtape trades ({label})")
        prices = {}
        for n, item in enumerate(self.KEPT):
            prices[item] = f"{500 + next(SERIALS) % 100 + n}.50"
            self.service.book[(self.TRADES, item)] = self.tick(item, 1, prices[item])
        answers = ask_at_once([(item, lambda i=item: self.client.query_tick_data(i)) for item in self.KEPT])
        for item, answer in answers.items():
            assert answer.ok, (label, item, answer)
            assert (answer.data.stock_code, answer.data.trade_price) == (item, float(prices[item])), (label, answer)

    def close_of_day(self):
        got = {p: [] for p in self.KEPT}
        for record in self.ticks.snapshot():
            assert record.stock_code in got, f"a trade of {record.stock_code} was never subscribed"
            got[record.stock_code].append(record.cumulative_volume)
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


# ---- orders -----------------------------------------------------------------------


class OrderDesk(TcpDesk):
    """What both order desks do each round, on both accounts: four signed
    orders; the first filled in two fills, the second reduced and then
    changed in price, the third cancelled, the fourth partly filled and the
    rest cancelled. After each reconnect the broker first replays the last
    fill it sent, which must change nothing. The fills are pushed by the
    desk; it waits for the reports its requests and fills call for, and at the
    end the broker's own count of the reports it made must agree."""
    kind = "order"
    PRICE = 0.0  # a market's order price; the change adds one point

    def __init__(self, broker, facade):
        self.service = broker.orders
        self.client = getattr(facade, self.name)
        self.actnos = [account["actno"] for account in ACCOUNTS]
        self.lines = []
        self.replies = Stream()  # (orderno, seq, the live record) per on_reply
        self.matches = Stream()
        self.sent = collections.Counter()  # orderno -> reports and fills the broker sent
        self.expected = collections.Counter()  # orderno -> reports and fills its requests call for
        self.execids = {actno: [] for actno in self.actnos}  # fills the broker sent
        self.last_fill = None
        report_frame = getattr(self.service, self.REPORT_FRAME)

        def counted(order, exectype, **options):
            self.sent[order.orderno] += 1
            return report_frame(order, exectype, **options)
        setattr(self.service, self.REPORT_FRAME, counted)

    def open(self):
        self.client.on_reply = lambda record: self.replies.add((record.orderno, record.seq, record))
        self.client.on_match = self.matches.add

    def settle(self):
        """The live line, once the reports of both accounts are subscribed on it."""
        line = self.line()
        wait_for(lambda: {s.actno for s in list(self.service.subscriptions) if s.connection is line}
                 == set(self.actnos), f"{self.name} report subscriptions")
        return line

    def work(self, label):
        line = self.settle()
        if self.last_fill is not None:
            line.send_raw(self.last_fill)
        records = [self.place(n) for n in range(4)]
        first, second, third, fourth = orders = [self.book[r.orderno] for r in records]
        self.fill(line, first, 1)
        self.fill(line, first, 2)
        self.replace(self.reduce(second, 1))
        self.replace(self.change(second, self.PRICE + 1))
        self.replace(self.cancel(third))
        self.fill(line, fourth, 1)
        self.replace(self.cancel(fourth))
        self.replies.wait(lambda items: self.reply_counts(items) == self.expected,
                          f"{self.name} reports ({label})")
        self.matches.wait(lambda items: len(items) >= self.fill_count(), f"{self.name} fills ({label})")
        for order, record in zip(orders, records):
            assert (record.matchqty, record.nomatchqty) == (order.filled, order.leaves), (label, record, order)
        assert float(records[1].price) == self.PRICE + 1, (label, records[1])
        self.history(label)

    def place(self, n):
        response = self.client.order(self.new_order(self.actnos[n % 2], "B" if n % 2 else "S", n))
        assert response.issend, response
        _, _, record = self.replies.wait_for_item(
            lambda item: item[1].strip() == response.seq and item[0], f"{self.name} acknowledgement of {response.seq}")
        self.expected[record.orderno] += 1
        return record

    def replace(self, request):
        response = self.client.replace_order(request)
        assert response.issend, response
        self.expected[request.orderno] += 1  # its report

    def fill(self, line, order, qty):
        execid = f"{self.name[:2].upper()}{next(SERIALS):08d}"
        frame = getattr(self.service, self.FILL_FRAME)(order, qty, execid=execid)
        self.sent[order.orderno] += 1
        self.expected[order.orderno] += 1  # the report it makes
        self.execids[order.investoracno].append(execid)
        self.last_fill = frame
        line.send_raw(frame)

    def fill_count(self):
        return sum(len(execids) for execids in self.execids.values())

    @staticmethod
    def reply_counts(items):
        return collections.Counter(orderno for orderno, _, _ in items if orderno)

    def history(self, label):
        answers = ask_at_once([(actno, lambda a=actno: self.client.query_match(a, 1000, "", "", "", ""))
                               for actno in self.actnos])
        for actno, answer in answers.items():
            assert answer.ok, (label, actno, answer)
            assert {row.investoracno for row in answer.data} == {actno}, (label, actno, answer)
            assert sorted(row.matchseq for row in answer.data) == sorted(self.execids[actno]), (label, actno)

    def close_of_day(self):
        replies = self.replies.snapshot()
        # Every report and fill reached on_reply once, every fill on_match once.
        assert self.reply_counts(replies) == self.sent == self.expected
        assert sorted(m.matchseq for m in self.matches.snapshot()) == sorted(
            e for execids in self.execids.values() for e in execids)
        # Every request went out signed, and the broker's check passed.
        signatures = {r.signature for r in list(self.service.requests) if r.connection in self.lines}
        assert signatures == {"ok"}, signatures


class HmdealDesk(OrderDesk):
    name, module = "hmdeal", "velmora.trade.hmdeal"
    PRICE = 22000.0
    REPORT_FRAME, FILL_FRAME = "report_frame", "fill_frame"

    @property
    def book(self):
        return self.service.orders

    def new_order(self, actno, bs, n):
        from velmora.trade.hmrecs import DOrderObject
        return DOrderObject(actno=actno, subactno="", productid="TXFF6", bs=bs, ordertype="L",
                            price=self.PRICE, orderqty=3, ordercondition="R", opencloseflag="0",
                            note=f"d{n}")

    def reduce(self, order, qty):
        from velmora.trade.hmrecs import DReplaceObject
        return DReplaceObject("5", order.orderno, qty, order.investoracno, "r")

    def change(self, order, price):
        from velmora.trade.hmrecs import DReplaceObject
        return DReplaceObject("m", order.orderno, 0, order.investoracno, "m", "L", price, "R")

    def cancel(self, order):
        from velmora.trade.hmrecs import DReplaceObject
        return DReplaceObject("4", order.orderno, 0, order.investoracno, "c")


class OvdealDesk(OrderDesk):
    name, module = "ovdeal", "velmora.trade.ovdeal"
    PRICE = 6000.25
    REPORT_FRAME, FILL_FRAME = "ov_report_frame", "ov_fill_frame"

    @property
    def book(self):
        return self.service.ov_orders

    def new_order(self, actno, bs, n):
        from velmora.trade.ovrecs import FOrderObject
        return FOrderObject(actno=actno, subactno="", exchange="CME", symbol="ES",
                            maturitymonthyear="202603", putorcall="F", strikeprice="", side1="", bs=bs,
                            ordertype="L", price=self.PRICE, orderqty=3, ordercondition="R",
                            opencloseflag="", note=f"f{n}")

    def reduce(self, order, qty):
        from velmora.trade.ovrecs import FReplaceObject
        return FReplaceObject("5", order.investoracno, order.orderno, orderqty=qty, note="r")

    def change(self, order, price):
        from velmora.trade.ovrecs import FReplaceObject
        return FReplaceObject("m", order.investoracno, order.orderno, "R", "L", price, note="m")

    def cancel(self, order):
        from velmora.trade.ovrecs import FReplaceObject
        return FReplaceObject("4", order.investoracno, order.orderno, note="c")


DESKS = (HmdealDesk, OvdealDesk, HmtapeDesk, OvtapeDesk, EqtapeDesk, LedgerDesk)
