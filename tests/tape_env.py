"""What the set-ups of the two futures market-data clients' tests share:
waiting, reading a client's log, the request frames the service must see,
the service and event fixtures, starting a client until it is connected, and
the bar area of the simulated web API."""
import time

import pytest

from broker.futures import FuturesService
from events import Events
from velmora.core import logger as logger_module


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.005)


def log_lines(workdir, file_name):
    """The lines of ./logs/<file_name>, without their time stamps."""
    logger_module.flush()
    path = workdir / "logs" / file_name
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


def expected_frame(head, body, userid):
    """A request frame as the service must receive it, time digits aside."""
    body = body.encode("utf-8")
    return head, b" " * 18 + userid.encode().ljust(20, b" ") + len(body).to_bytes(2, "big") + body + b"\n"


def frame_parts(frame):
    """(head, everything after the nine time digits)."""
    return frame[:1], frame[10:]


@pytest.fixture
def futures():
    with FuturesService() as service:
        yield service


@pytest.fixture
def events():
    return Events()


def wire(client, events, settings):
    """The client's connection callbacks recorded in `events`, on `settings`."""
    client.on_error = events.recorder("error")
    client.on_connected = events.recorder("connected")
    client.on_disonnected = events.recorder("disconnected")
    client._usersettings = settings
    return client


def start_connected(client, futures, events):
    """Starts the client with short waits, until it is connected and the
    service has its first frame."""
    client.timeoutinterval = 2
    client.start()
    client._wirelink.reconnect_interval = 0.1
    events.wait("connected")
    futures.wait_connection()
    futures.latest.wait_frames(1)
    return client


class BarArea:
    """A bar area of the simulated web API (`prefix` "bar" or "fbar"), under
    short names; `token` is accepted."""

    def __init__(self, api, token, prefix):
        self.api = api
        self.prefix = prefix
        api.bar_tokens.add(token)

    queries = property(lambda self: getattr(self.api, self.prefix + "_queries"))
    raw_queries = property(lambda self: getattr(self.api, self.prefix + "_raw_queries"))

    @property
    def bars(self):
        return getattr(self.api, self.prefix + "s")

    @bars.setter
    def bars(self, value):
        setattr(self.api, self.prefix + "s", value)

    def refuse(self, message):
        setattr(self.api, self.prefix + "_refusal", message)
