"""Shared set-up of the Ovtape tests: settings, a started client against the
simulated futures service, event recording and log reading."""
import types

import pytest

import tape_env
from tape_env import events, frame_parts, futures, wait_until  # noqa: F401  (fixtures, helpers)
from velmora.quote.ovtape import Ovtape

USERID = "u1"
TOKEN = "fbar-token-secret-77"
NQ = ("CME", "NQ", "202509", "F", "")  # exchange, symbol, ym, cp, strike


def settings(service=None, **changes):
    host, port = service.address if service else (None, 0)
    values = dict(
        userid=USERID, auth_ovtape=True, ovtape_default_serverip=host, ovtape_default_serverport=port,
        ovtape_server_list={}, technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token=TOKEN,
        ovtpae_max_reg_counts=100, intervalSeconds=30, ca_password=None)
    values.update(changes)
    return types.SimpleNamespace(**values)


def log_lines(workdir):
    return tape_env.log_lines(workdir, "ovtape.txt")


def request_body(contract, function="PT"):
    """The body of a request about a contract: function, exchange, symbol, ym, cp, strike."""
    return "\x01".join((function,) + tuple(contract))


def expected_frame(head, body, userid=USERID):
    """A request frame as the service must receive it, time digits aside."""
    return tape_env.expected_frame(head, body, userid)


MADE = []  # every client a test made, closed after it (a failed test leaves no link behind)


@pytest.fixture(autouse=True)
def closes_clients():
    yield
    while MADE:
        MADE.pop().close()


def make_client(events, service=None, **changes):
    client = Ovtape()
    MADE.append(client)
    return tape_env.wire(client, events, settings(service, **changes))


@pytest.fixture
def started(workdir, futures, events):
    """A client started against the service, connected, with short waits."""
    client = tape_env.start_connected(make_client(events, futures), futures, events)
    yield client
    client.close()
