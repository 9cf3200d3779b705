"""The broker's futures market-data service, simulated: `FuturesService()`.

It speaks the futures market-data frames (`tcp.quote_frame`), domestic and
foreign alike, and so far answers only heartbeats.

Where later behaviour goes: a handler of a head the clients send (a
subscription, a query) is a function `handler(connection, frame)` registered
in `HANDLERS` with `@HANDLERS.on(head)`, in the section below for the domestic
or the foreign market; state the service keeps across frames (subscriptions,
the data to answer with) belongs on `FuturesService`. Data pushed unasked is
sent by the test with `connection.push(quote_frame(...))`. A test that needs
one answer for one service only sets `service.handlers[head]` instead.

Plain Python: nothing here imports the package under test.
"""

from .handlers import Handlers
from .tcp import FUTURES, TcpService

HANDLERS = Handlers()


# ---- domestic futures and options -------------------------------------------------


# ---- foreign futures and options --------------------------------------------------


# ---- the service ------------------------------------------------------------------


class FuturesService(TcpService):
    """The futures market-data service on 127.0.0.1; options as `TcpService`'s."""

    service_handlers = HANDLERS

    def __init__(self, **options):
        super().__init__(FUTURES, **options)
