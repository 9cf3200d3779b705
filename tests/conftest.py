"""Fixtures every test module may take by name, without importing them.

The simulated broker (the package `broker`) and the helper modules beside this
file import by their own names: pytest puts this directory on the import path
(pyproject.toml, `pythonpath`).

The package under test is imported inside the fixtures that need it, so a
build of only some modules still runs the tests of those.

Broker services, each started for the test and closed after it:
`order_service`, `futures_service`, `securities_service` (TCP services with
their own handlers), `web` (the HTTP server), `api` (the web API on `web`,
with the user "u1" whose password is `facade_env.PASSWORD`),
`account_service` (the account service on `web`). A test that logs in points
a client at a TCP service with `api.set_service("hmtape",
*futures_service.address)`; `api` already points the domestic order client
at `order_service`.

The facade: `facade` (a `Velmora` whose `on_error` appends to `errors`, logged
out after the test), `errors`, `fresh_registries`, `stand_ins`.
"""
import pytest

from broker.accounts import AccountService
from broker.futures import FuturesService
from broker.order import OrderService
from broker.securities import SecuritiesService
from broker.web import WebServer
from broker.webapi import WebApi
import facade_env


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """Runs the test in an empty working directory (log files land in ./logs)."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


# ---- the simulated broker ---------------------------------------------------------


@pytest.fixture
def order_service():
    with OrderService() as service:
        yield service


@pytest.fixture
def futures_service():
    with FuturesService() as service:
        yield service


@pytest.fixture
def securities_service():
    with SecuritiesService() as service:
        yield service


@pytest.fixture
def web(workdir):
    with WebServer() as server:
        yield server


@pytest.fixture
def api(web, order_service):
    """The web API; its login reply sends both order clients to
    `order_service`, whose book the history routes answer from, so a login
    starts them on a working broker."""
    api = WebApi(web)
    api.add_user("u1", facade_env.PASSWORD)
    api.set_service("hmdeal", *order_service.address)
    api.set_service("ovdeal", *order_service.address)
    api.order_book = order_service
    return api


@pytest.fixture
def account_service(web):
    return AccountService(web)


# ---- the facade -------------------------------------------------------------------


@pytest.fixture
def errors():
    """What the facade passed to `on_error`, in order."""
    return []


@pytest.fixture
def facade(workdir, errors):
    import velmora.velmora as facade_module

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


@pytest.fixture
def stand_ins(monkeypatch):
    """Installs recording stand-ins for the seven client classes.

    Returns a function: `install(fail_start=None, fail_close=None)` -> journal.
    """
    import velmora.velmora as facade_module

    def install(fail_start=None, fail_close=None):
        journal = facade_env.Journal()
        for name, cls in zip(facade_env.CLIENTS, facade_env.CLASSES):
            monkeypatch.setattr(facade_module, cls,
                                facade_env.make_client_class(name, journal, fail_start,
                                                             fail_close))
        return journal
    return install
