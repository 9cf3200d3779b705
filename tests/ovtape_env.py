"""Shared set-up of the Ovtape tests: settings, a started client against the
simulated futures service, event recording and log reading."""
import time
import types

import pytest

from broker.futures import FuturesService
from events import Events
from velmora.core import logger as logger_module
from velmora.quote.ovtape import Ovtape

USERID = "u1"
TOKEN = "fbar-token-secret-77"
NQ = ("CME", "NQ", "202509", "F", "")  # exchange, symbol, ym, cp, strike


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.005)


def settings(service=None, **changes):
    host, port = service.address if service else (None, 0)
    values = dict(
        userid=USERID, auth_ovtape=True, ovtape_default_serverip=host, ovtape_default_serverport=port,
        ovtape_server_list={}, technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token=TOKEN,
        ovtpae_max_reg_counts=100, intervalSeconds=30, ca_password=None)
    values.update(changes)
    return types.SimpleNamespace(**values)


def log_lines(workdir):
    logger_module.flush()
    path = workdir / "logs" / "ovtape.txt"
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


def request_body(contract, function="PT"):
    """The body of a request about a contract: function, exchange, symbol, ym, cp, strike."""
    return "\x01".join((function,) + tuple(contract))


def expected_frame(head, body, userid=USERID):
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


MADE = []  # every client a test made, closed after it (a failed test leaves no link behind)


@pytest.fixture(autouse=True)
def closes_clients():
    yield
    while MADE:
        MADE.pop().close()


def make_client(events, service=None, **changes):
    client = Ovtape()
    MADE.append(client)
    client.on_error = events.recorder("error")
    client.on_connected = events.recorder("connected")
    client.on_disonnected = events.recorder("disconnected")
    client._usersettings = settings(service, **changes)
    return client


@pytest.fixture
def started(workdir, futures, events):
    """A client started against the service, connected, with short waits."""
    client = make_client(events, futures)
    client.timeoutinterval = 2
    client.start()
    client._wirelink.reconnect_interval = 0.1
    events.wait("connected")
    futures.wait_connection()
    futures.latest.wait_frames(1)
    yield client
    client.close()
