"""The broker's securities market-data service, simulated: `SecuritiesService()`.

It speaks the securities market-data frames (`tcp.eqtape_frame`, end byte
0xAA, heartbeat head 0xA3) and so far answers only heartbeats.

Where later behaviour goes: a handler of a head the client sends (its
connecting frame, head 0xA1; a subscription, a query) is a function
`handler(connection, frame)` registered in `HANDLERS` with
`@HANDLERS.on(head)`; state the service keeps across frames belongs on
`SecuritiesService`. Data pushed unasked is sent by the test with
`connection.push(eqtape_frame(...))`. A test that needs one answer for one
service only sets `service.handlers[head]` instead.

Plain Python: nothing here imports the package under test.
"""

from .handlers import Handlers
from .tcp import SECURITIES, TcpService

EQ_HEAD_CONNECTING = b"\xa1"

HANDLERS = Handlers()


# ---- the service ------------------------------------------------------------------


class SecuritiesService(TcpService):
    """The securities market-data service on 127.0.0.1; options as `TcpService`'s."""

    service_handlers = HANDLERS

    def __init__(self, **options):
        super().__init__(SECURITIES, **options)
