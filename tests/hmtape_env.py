"""Shared set-up of the Hmtape tests: settings, a started client against the
simulated futures service, event recording and log reading."""
import types

import pytest

import tape_env
from tape_env import events, frame_parts, futures, wait_until  # noqa: F401  (fixtures, helpers)
from velmora.quote.hmtape import Hmtape

USERID = "u1"
TOKEN = "bar-token-secret-42"


def settings(service=None, **changes):
    host, port = service.address if service else (None, 0)
    values = dict(
        userid=USERID, auth_hmtape=True, hmtape_default_serverip=host,
        hmtape_default_serverport=port, hmtape_server_list={}, technical_analysis_ip="http://127.0.0.1:9",
        technical_analysis_token=TOKEN, hmtpae_max_reg_counts=100, intervalSeconds=30, ca_password=None)
    values.update(changes)
    return types.SimpleNamespace(**values)


def log_lines(workdir):
    return tape_env.log_lines(workdir, "hmtape.txt")


def expected_frame(head, body, userid=USERID):
    """A request frame as the service must receive it, time digits aside."""
    return tape_env.expected_frame(head, body, userid)


def plain_body(code, kind, productid):
    return code.ljust(2) + kind.ljust(1) + productid.ljust(20)


def x_body(code, kind, productid):
    return "\x01".join(["XQ", code, kind, productid])


def make_client(events, service=None, **changes):
    return tape_env.wire(Hmtape(), events, settings(service, **changes))


@pytest.fixture
def started(workdir, futures, events):
    """A client started against the service, connected, with short waits."""
    client = tape_env.start_connected(make_client(events, futures), futures, events)
    yield client
    client.close()
