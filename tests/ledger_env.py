"""Helpers of the account client tests: the accounts, settings as the login
would give them, log reading, and a recorder of the clients' callbacks.

Plain helpers only; the fixtures built on them (`ledger_service`,
`ledger_events`, `make_ledger`) live in conftest.py. The package under test is
imported where a helper needs it, so conftest.py can import this module in a
build without the account clients.
"""
import importlib
import types

ACTNO = "1234567"
COMPANY = "F000000"
GROUP = "G1"
FOREIGN_ACTNO = "7654321"
FOREIGN_COMPANY = "F008000"
FOREIGN_GROUP = "G7"
CA_PASSWORD = "ca-secret-5678"


class Twin:
    """What sets one of the two clients apart."""

    def __init__(self, name, class_name, unknown_server):
        self.name = name
        self.class_name = class_name
        self.log = name + ".txt"
        self.unknown_server = unknown_server

    @property
    def module(self):
        return importlib.import_module("velmora.account." + self.name)

    @property
    def cls(self):
        return getattr(self.module, self.class_name)


TWINS = {
    "hmledger": Twin("hmledger", "Hmledger", "查無主機"),
    "ovledger": Twin("ovledger", "Ovledger", "不允許連線"),
}


def log_lines(workdir, name):
    """The texts of a log file, without their time stamps."""
    from velmora.core import logger as logger_module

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
    from velmora.core.wireplan import Server

    return Server({"name": name, "ip": ip, "port": 0})


def add_accounts(service):
    """Puts the two accounts of `make_settings` into the account service's book."""
    service.add_account(COMPANY, ACTNO, GROUP)
    service.add_account(FOREIGN_COMPANY, FOREIGN_ACTNO, FOREIGN_GROUP)
    return service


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


class CallbackLog(list):
    """Every callback an account client made, in order: ("error", text),
    ("connected",), ("disconnected",). The clients call back on the caller's
    thread, so a plain list will do."""

    def wire(self, client):
        client.on_error = lambda text: self.append(("error", text))
        client.on_connected = lambda: self.append(("connected",))
        client.on_disconnected = lambda: self.append(("disconnected",))
        return client

    @property
    def errors(self):
        return [event[1] for event in self if event[0] == "error"]
