"""Shared set-up of the account client tests: the simulated account service,
settings as the login would give them, and started clients whose callbacks
are recorded.

Test modules take the fixtures with `from ledger_env import ...`.
"""
import types

import pytest

from broker.accounts import AccountLedger
from broker.web import WebServer
from velmora.account import hmledger as hmledger_module
from velmora.account import ovledger as ovledger_module
from velmora.core import logger as logger_module
from velmora.core.wireplan import Server

ACTNO = "1234567"
COMPANY = "F000000"
GROUP = "G1"
FOREIGN_ACTNO = "7654321"
FOREIGN_COMPANY = "F008000"
FOREIGN_GROUP = "G7"
CA_PASSWORD = "ca-secret-5678"

# What sets the two clients apart.
TWINS = {
    "hmledger": types.SimpleNamespace(cls=hmledger_module.Hmledger, module=hmledger_module,
                                      log="hmledger.txt", unknown_server="查無主機"),
    "ovledger": types.SimpleNamespace(cls=ovledger_module.Ovledger, module=ovledger_module,
                                      log="ovledger.txt", unknown_server="不允許連線"),
}


def log_lines(workdir, name):
    """The texts of a log file, without their time stamps."""
    logger_module.flush()
    path = workdir / "logs" / name
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


def query_lines(workdir, name):
    """The log lines after start()'s connection test line."""
    return [line for line in log_lines(workdir, name) if not line.startswith("connect server -")]


def server(name, ip):
    """A server entry of a settings server map."""
    return Server({"name": name, "ip": ip, "port": 0})


def make_settings(url, **changes):
    """The settings an account client reads, as login builds them."""
    accounts = {
        ACTNO: types.SimpleNamespace(company=COMPANY, actno=ACTNO, signid="u1", alloworder=True,
                                     groupno=GROUP),
        FOREIGN_ACTNO: types.SimpleNamespace(company=FOREIGN_COMPANY, actno=FOREIGN_ACTNO,
                                             signid="u1", alloworder=True, groupno=FOREIGN_GROUP),
    }
    settings = types.SimpleNamespace(
        userid="u1", auth_hmledger=True, auth_ovledger=True, hmledger_limit_counts=0,
        ovledger_limit_counts=0, hmledger_default_serverip=url, ovledger_default_serverip=url,
        hmledger_default_serverport=0, ovledger_default_serverport=0,
        hmledger_server_list={"main": server("main", url)},
        ovledger_server_list={"main": server("main", url)},
        accounts=accounts, ca_password=CA_PASSWORD, technical_analysis_token=None,
        intervalSeconds=30)
    for key, value in changes.items():
        setattr(settings, key, value)
    return settings


class Events(list):
    """Every callback a client made, in order: ("error", text), ("connected",), ..."""

    def wire(self, client):
        client.on_error = lambda text: self.append(("error", text))
        client.on_connected = lambda: self.append(("connected",))
        client.on_disconnected = lambda: self.append(("disconnected",))
        return client

    @property
    def errors(self):
        return [event[1] for event in self if event[0] == "error"]


@pytest.fixture
def web(workdir):
    with WebServer() as server:
        yield server


@pytest.fixture
def ledger(web):
    service = AccountLedger(web)
    service.add_account(COMPANY, ACTNO, GROUP)
    service.add_account(FOREIGN_COMPANY, FOREIGN_ACTNO, FOREIGN_GROUP)
    return service


@pytest.fixture
def events():
    return Events()


@pytest.fixture
def make_client(web, events):
    """`make_client(name, start=True, **settings)`: a client of the service with
    its callbacks recorded, started unless asked otherwise."""
    made = []

    def make(name, start=True, **changes):
        client = events.wire(TWINS[name].cls())
        client._usersettings = make_settings(web.url, **changes)
        if start:
            client.start()
            events.clear()
            web.clear()
        made.append(client)
        return client

    yield make
    for client in made:
        client.close()


__all__ = [
    "ACTNO", "COMPANY", "GROUP", "FOREIGN_ACTNO", "FOREIGN_COMPANY", "FOREIGN_GROUP", "CA_PASSWORD",
    "TWINS", "log_lines", "query_lines", "server", "make_settings", "Events", "web", "ledger", "events", "make_client",
]
