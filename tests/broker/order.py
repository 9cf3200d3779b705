"""The broker's order service, simulated: `OrderService()`.

It speaks the order-service frames (`tcp.order_frame`) and answers, beyond
heartbeats:

* a connecting frame (head 0x01) with its connected frame (head 0x02), whose
  sequence field starts with the connection's sequence prefix. Each
  connection takes the service's `seq_prefix` when it is accepted; a test
  changes `service.seq_prefix` between connections to tell them apart.

Where later behaviour goes: a handler of a head the clients send is a
function `handler(connection, frame)` registered in `HANDLERS` with
`@HANDLERS.on(head)`, in the section of its kind below (acknowledgements of
order requests, order reports, fills); state the service keeps across frames
(orders taken, reports to replay) belongs on `OrderService`, per connection in
`prepare_connection`. A test that needs one answer for one service only sets
`service.handlers[head]` instead.

Plain Python: nothing here imports the package under test.
"""

from .handlers import Handlers
from .tcp import ORDER, TcpService, order_frame

HEAD_CONNECTING = b"\x01"
HEAD_CONNECTED = b"\x02"

DEFAULT_SEQ_PREFIX = b"00001"

HANDLERS = Handlers()


# ---- connection -----------------------------------------------------------------


@HANDLERS.on(HEAD_CONNECTING)
def answer_connecting(connection, frame):
    """Confirms a connecting frame with the connected frame."""
    connection.send_raw(order_frame(HEAD_CONNECTED, seq=connection.seq_prefix))


# ---- acknowledgements of order requests -------------------------------------------


# ---- order reports ----------------------------------------------------------------


# ---- fills ------------------------------------------------------------------------


# ---- the service ------------------------------------------------------------------


class OrderService(TcpService):
    """The order service on 127.0.0.1; options as `TcpService`'s."""

    service_handlers = HANDLERS

    def __init__(self, *, seq_prefix=DEFAULT_SEQ_PREFIX, **options):
        self.seq_prefix = seq_prefix
        super().__init__(ORDER, **options)

    def prepare_connection(self, connection):
        connection.seq_prefix = self.seq_prefix
