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
a client at a TCP service with `api.set_service(name, host, port)`; `api`
points "hmtape" at `futures_service`, "ovtape" at `foreign_futures_service`
and both order clients at `order_service` (whose book the history routes answer from).

The account clients: `ledger_service` (the account service holding the
accounts of `ledger_env.make_settings`), `ledger_events` (their callbacks),
`make_ledger` (a client of that service, started, closed after the test).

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
import ledger_env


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
def foreign_futures_service():
    """A second futures service, for the foreign market-data client (logins point ovtape at it)."""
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
def api(web, futures_service, foreign_futures_service, order_service):
    api = WebApi(web)
    # A login starts the market-data and order clients, which connect at
    # once; the order clients also reload their working orders from
    # the history routes, which answer from the order service's book.
    api.set_service("hmtape", *futures_service.address)
    api.set_service("ovtape", *foreign_futures_service.address)
    api.set_service("hmdeal", *order_service.address)
    api.set_service("ovdeal", *order_service.address)
    api.order_book = order_service
    api.add_user("u1", facade_env.PASSWORD)
    return api


@pytest.fixture
def account_service(web):
    return AccountService(web)


# ---- the account clients ------------------------------------------------------------


@pytest.fixture
def ledger_service(account_service):
    return ledger_env.add_accounts(account_service)


@pytest.fixture
def ledger_events():
    return ledger_env.CallbackLog()


@pytest.fixture
def make_ledger(web, ledger_events):
    """`make_ledger(name, start=True, **settings)`: a "hmledger" or "ovledger"
    client of the service with its callbacks recorded, started unless asked
    otherwise (the start's events and requests are then forgotten)."""
    made = []

    def make(name, start=True, **changes):
        client = ledger_events.wire(ledger_env.TWINS[name].cls())
        client._usersettings = ledger_env.make_settings(web.url, **changes)
        if start:
            client.start()
            ledger_events.clear()
            web.clear()
        made.append(client)
        return client

    yield make
    for client in made:
        client.close()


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
