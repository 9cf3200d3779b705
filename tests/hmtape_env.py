"""Shared set-up of the Hmtape tests: settings, a started client against the
simulated futures service, event recording and log reading."""
import time
import types

import pytest

from broker.futures import FuturesService
from events import Events
from velmora.core import logger as logger_module
from velmora.quote.hmtape import Hmtape

USERID = "u1"
TOKEN = "bar-token-secret-42"


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.005)


def settings(service=None, **changes):
    host, port = service.address if service else (None, 0)
    values = dict(
        userid=USERID, auth_hmtape=True, hmtape_default_serverip=host,
        hmtape_default_serverport=port, hmtape_server_list={}, technical_analysis_ip="http://127.0.0.1:9",
        technical_analysis_token=TOKEN, hmtpae_max_reg_counts=100, intervalSeconds=30, ca_password=None)
    values.update(changes)
    return types.SimpleNamespace(**values)


def log_lines(workdir):
    logger_module.flush()
    path = workdir / "logs" / "hmtape.txt"
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


def expected_frame(head, body, userid=USERID):
    """A request frame as the service must receive it, time digits aside."""
    body = body.encode("utf-8")
    return head, b" " * 18 + userid.encode().ljust(20, b" ") + len(body).to_bytes(2, "big") + body + b"\n"


def frame_parts(frame):
    """(head, everything after the nine time digits)."""
    return frame[:1], frame[10:]


def plain_body(code, kind, productid):
    return code.ljust(2) + kind.ljust(1) + productid.ljust(20)


def x_body(code, kind, productid):
    return "\x01".join(["XQ", code, kind, productid])


@pytest.fixture
def futures():
    with FuturesService() as service:
        yield service


@pytest.fixture
def events():
    return Events()


def make_client(events, service=None, **changes):
    client = Hmtape()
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
