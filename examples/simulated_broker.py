"""A broker on this machine for the examples: the test suite's simulated
broker (web API, order service, futures and securities market data) with a
throwaway certificate, one user with two accounts, and a market that keeps
moving.

The market pushes a new price for everything a client has registered four
times a second. Market orders fill at once, lot by lot; limit orders rest
until the script reduces, changes or cancels them. Nothing here is needed
against a real broker: a script gets its address, user id, password and
certificate from the broker.
"""
import os
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))

import day_env  # noqa: E402 - the test suite's helpers, found through the path above
from broker.futures import book_fields, trade_fields, trade_part  # noqa: E402
from broker.order import OrderService  # noqa: E402
from broker.securities import sample_fields  # noqa: E402

TICK = 0.25  # seconds between two moves of the market


class Exchange(OrderService):
    """The order service, filling market orders at once at the market's price
    and resting limit orders."""

    prices = {"domestic": 22000.0, "foreign": 6050.25}  # moved by the market

    def _answer(self, connection, seq, values):
        super()._answer(connection, seq, self._at_market(values, "domestic"))

    def _answer_foreign(self, connection, seq, values):
        super()._answer_foreign(connection, seq, self._at_market(values, "foreign"))

    def _at_market(self, values, market):
        market_order = values.get("ordertype") == "M"
        self.fill = 1 if market_order else None
        return dict(values, price=str(self.prices[market])) if market_order else values


class SimulatedBroker:
    """Starts every service and the market; a context manager. `url`,
    `userid`, `password`, `certificate` and `certificate_password` are what a
    script logs in with."""

    userid, password, certificate_password = day_env.USERID, day_env.PASSWORD, day_env.CA_PASSWORD

    def __enter__(self):
        self._directory = tempfile.TemporaryDirectory(prefix="velmora-broker-")
        self.broker = day_env.Broker(self._directory.name, order_service=Exchange).__enter__()
        self.url = self.broker.api.url
        self.certificate = self.broker.certificate.path
        self._stop = threading.Event()
        self._market = threading.Thread(target=self._run_market, name="simulated-market", daemon=True)
        self._market.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._market.join()
        self.broker.__exit__(*exc)
        self._directory.cleanup()

    def signatures(self):
        """What the order service's signature check said of each order request."""
        return [request.signature for request in list(getattr(self.broker.orders, "requests", []))]

    def _run_market(self):
        step = 0
        while not self._stop.wait(TICK):
            step += 1
            Exchange.prices = {"domestic": 22000.0 + step % 7, "foreign": 6050.25 + step % 5}
            self._move_futures(step)
            self._move_foreign(step)
            self._move_securities(step)

    def _move_futures(self, step):
        service = self.broker.futures
        for connection in day_env.live(service):
            for code, productid in service.registered(connection):
                price = Exchange.prices["domestic"]
                quote = {"20": trade_fields(productid, price=price, quantity=1 + step % 3, total=step),
                         "80": book_fields(productid, base=int(price))}.get(code)
                if quote is not None:
                    service.set_quote(code, productid, quote)  # what a query is answered with
                    service.push(code, productid, quote)

    def _move_foreign(self, step):
        service = self.broker.futures
        for connection in day_env.live(service):
            for contract in service.foreign_registered(connection):
                service.push_foreign(contract, trade_part(total=step, price=Exchange.prices["foreign"],
                                                          volume=1 + step % 2))

    def _move_securities(self, step):
        service = self.broker.securities
        for connection in day_env.live(service):
            for code, item in service.registered(connection):
                if code == 6:  # trades
                    fields = sample_fields(code, item)
                    fields[4], fields[5] = str(1000 + step), f"{583 + step % 5}.50"
                    service.push(code, item, fields)
