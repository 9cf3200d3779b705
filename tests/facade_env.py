"""Shared set-up of the facade tests: the simulated web API, a facade, log
reading, and stand-in clients that record how the facade drives them.

Test modules take the fixtures with `from facade_env import ...`.
"""
import pytest

import velmora
import velmora.velmora as facade_module
from velmora.core import logger as logger_module

from broker.web import WebServer
from broker.webapi import WebApi

CLIENTS = ("hmdeal", "ovdeal", "hmtape", "ovtape", "eqtape", "hmledger", "ovledger")
CLASSES = ("Hmdeal", "Ovdeal", "Hmtape", "Ovtape", "Eqtape", "Hmledger", "Ovledger")
CLOSE_ORDER = ("hmdeal", "ovdeal", "hmledger", "ovledger", "hmtape", "ovtape", "eqtape")

PASSWORD = "pw-密碼-1234"
CA_PASSWORD = "ca-secret-5678"


def log_lines(workdir, name="velmora.txt"):
    """The texts of a log file, without their time stamps."""
    logger_module.flush()
    path = workdir / "logs" / name
    if not path.exists():
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("] ", 1)[1] for line in f]


@pytest.fixture
def web(workdir):
    with WebServer() as server:
        yield server


@pytest.fixture
def api(web, futures_service, foreign_futures_service):
    api = WebApi(web)
    api.set_service("hmtape", *futures_service.address)
    api.set_service("ovtape", *foreign_futures_service.address)
    api.add_user("u1", PASSWORD)
    return api


@pytest.fixture
def errors():
    return []


@pytest.fixture
def facade(workdir, errors):
    f = facade_module.Velmora()
    f.on_error = errors.append
    yield f
    f.logout()


@pytest.fixture
def fresh_registries(monkeypatch):
    """Empty catalogue registries for the test, the previous ones back after."""
    from velmora.product.exchange import EXCHANGES
    from velmora.product.hmcatalog import Hmcatalogs
    from velmora.product.ovcatalog import Ovcatalogs

    monkeypatch.setattr(Hmcatalogs, "Hmcatalogs", {})
    monkeypatch.setattr(Ovcatalogs, "Ovcatalogs", {})
    monkeypatch.setattr(EXCHANGES, "EXCHANGES", {})


def login(f, api, userid="u1", password=PASSWORD, ca_path="user.p12", ca_password=CA_PASSWORD):
    return f.login(api.url, userid, password, ca_path, ca_password)


# --------------------------------------------------------------------------
# Stand-in clients


class Journal(list):
    """Every (event, client name) the stand-in clients saw, in order."""


def make_client_class(name, journal, fail_start=None, fail_close=None):
    class Client:
        def __init__(self):
            object.__setattr__(self, "name", name)
            object.__setattr__(self, "on_error", None)
            object.__setattr__(self, "_usersettings", None)
            object.__setattr__(self, "started", 0)

        def __setattr__(self, key, value):
            journal.append((key, name))
            object.__setattr__(self, key, value)

        def start(self):
            journal.append(("start", name))
            if fail_start == name:
                raise RuntimeError(name + " cannot start")
            object.__setattr__(self, "started", self.started + 1)
            settings = self._usersettings
            if name in ("hmledger", "ovledger") and not getattr(settings, "auth_" + name):
                self.on_error("不允許連線")

        def close(self):
            journal.append(("close", name))
            if fail_close == name:
                raise RuntimeError(name + " cannot close")

    Client.__name__ = Client.__qualname__ = name.capitalize()
    return Client


@pytest.fixture
def stand_ins(monkeypatch):
    """Installs recording stand-ins for the seven client classes.

    Returns a function: `install(fail_start=None, fail_close=None)` -> journal.
    """
    def install(fail_start=None, fail_close=None):
        journal = Journal()
        for name, cls in zip(CLIENTS, CLASSES):
            monkeypatch.setattr(facade_module, cls,
                                make_client_class(name, journal, fail_start, fail_close))
        return journal
    return install


__all__ = [
    "velmora", "facade_module", "log_lines", "web", "api", "errors", "facade",
    "fresh_registries", "login", "stand_ins", "CLIENTS", "CLOSE_ORDER", "PASSWORD",
    "CA_PASSWORD",
]
