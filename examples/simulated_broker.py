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
import contextlib
import tempfile
import threading

from tests import certs
from tests.broker.accounts import AccountService
from tests.broker.futures import FuturesService, book_fields, trade_fields, trade_part
from tests.broker.order import OrderService
from tests.broker.securities import SecuritiesService, sample_fields
from tests.broker.web import WebServer
from tests.broker.webapi import WebApi

USERID, PASSWORD = "trader", "demo-password"
SIGNID, CERTIFICATE_PASSWORD = "A123456789", "demo-certificate-password"
LIMITED = ("hmdeal", "ovdeal", "hmledger", "ovledger")
ACCOUNTS = [{"company": "F000000", "actno": actno, "signid": SIGNID, "alloworder": True, "groupno": "G1"}
            for actno in ("1234567", "7654321")]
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

    userid, password, certificate_password = USERID, PASSWORD, CERTIFICATE_PASSWORD

    def __enter__(self):
        with contextlib.ExitStack() as stack:
            directory = stack.enter_context(tempfile.TemporaryDirectory(prefix="velmora-broker-"))
            web = stack.enter_context(WebServer())
            self.orders = stack.enter_context(Exchange())
            self.futures = stack.enter_context(FuturesService())
            self.securities = stack.enter_context(SecuritiesService())
            api = WebApi(web)
            for client, service in (("hmdeal", self.orders), ("ovdeal", self.orders), ("hmtape", self.futures),
                                    ("ovtape", self.futures), ("eqtape", self.securities)):
                api.set_service(client, *service.address)
            certificate = certs.user_pkcs12(directory, SIGNID, password=CERTIFICATE_PASSWORD)
            # checkmode "1": the login proves the certificate and every order is signed.
            # No request limits: a limit also prints the limiter's trace line for each request.
            api.add_user(USERID, PASSWORD, signid=SIGNID, certificate=certificate.cert, accounts=ACCOUNTS,
                         checkmode="1", **{client + "_limit_counts": 0 for client in LIMITED})
            AccountService(web).add_users(api)
            api.order_book = self.orders  # the order history answers from the order book
            # The order service checks domestic signatures by signing id, foreign ones by user.
            self.orders.certificates.update({SIGNID: certificate.cert, USERID: certificate.cert})
            self.url, self.certificate = api.url, certificate.path
            self._stop = threading.Event()
            self._market = threading.Thread(target=self._run_market, name="simulated-market", daemon=True)
            self._market.start()
            stack.callback(self._stop_market)
            self._services = stack.pop_all()
        return self

    def __exit__(self, *exc):
        self._services.close()

    def _stop_market(self):
        self._stop.set()
        self._market.join()

    def signatures(self):
        """What the order service's signature check said of each order request."""
        return [request.signature for request in list(self.orders.requests)]

    def _run_market(self):
        step = 0
        while not self._stop.wait(TICK):
            step += 1
            Exchange.prices = {"domestic": 22000.0 + step % 7, "foreign": 6050.25 + step % 5}
            self._move_futures(step)
            self._move_foreign(step)
            self._move_securities(step)

    def _move_futures(self, step):
        service = self.futures
        for connection in live(service):
            for code, productid in service.registered(connection):
                price = Exchange.prices["domestic"]
                quote = {"20": trade_fields(productid, price=price, quantity=1 + step % 3, total=step),
                         "80": book_fields(productid, base=int(price))}.get(code)
                if quote is not None:
                    service.set_quote(code, productid, quote)  # what a query is answered with
                    service.push(code, productid, quote)

    def _move_foreign(self, step):
        service = self.futures
        for connection in live(service):
            for contract in service.foreign_registered(connection):
                service.push_foreign(contract, trade_part(total=step, price=Exchange.prices["foreign"],
                                                          volume=1 + step % 2))

    def _move_securities(self, step):
        service = self.securities
        for connection in live(service):
            for code, item in service.registered(connection):
                if code == 6:  # trades
                    fields = sample_fields(code, item)
                    fields[4], fields[5] = str(1000 + step), f"{583 + step % 5}.50"
                    service.push(code, item, fields)


def live(service):
    return [c for c in list(service.connections) if not c.closed.is_set()]
