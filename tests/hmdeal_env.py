"""Shared set-up of the domestic order client's tests: the simulated order
service and history routes, a facade logged in against them, and waiting."""
import threading
import time

import pytest

import velmora.velmora as facade_module
from velmora.trade.hmrecs import DOrderObject, DReplaceObject

from facade_env import PASSWORD, log_lines

ACCOUNTS = [
    {"company": "F000000", "actno": "1234567", "signid": "A123456789", "alloworder": True, "groupno": "G1"},
    {"company": "F000000", "actno": "7654321", "signid": "A123456789", "alloworder": False, "groupno": "G1"},
]
ACTNO = "1234567"
SIGNID = "A123456789"


class Recorder:
    """Callbacks of one client, recorded with the thread they ran on."""

    def __init__(self):
        self.replies, self.matches, self.errors = [], [], []
        self.changed = threading.Condition()

    def attach(self, client):
        client.on_reply = lambda record: self._add(self.replies, record)
        client.on_match = lambda record: self._add(self.matches, record)
        client.on_error = lambda text: self._add(self.errors, text)

    def _add(self, where, item):
        with self.changed:
            where.append(item)
            self.changed.notify_all()

    def wait(self, predicate, timeout=5.0):
        with self.changed:
            assert self.changed.wait_for(predicate, timeout), "callbacks did not come"


def new_order(price=22500.0, qty=2, actno=ACTNO, **terms):
    values = dict(actno=actno, subactno="", productid="TXFA5", bs="B", ordertype="L", price=price,
                  orderqty=qty, ordercondition="R", opencloseflag="0")
    values.update(terms)
    return DOrderObject(**values)


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "condition not met in time"
        time.sleep(0.005)


@pytest.fixture
def service(order_service):
    return order_service


@pytest.fixture
def history(api, service):
    """The web API, its history routes answering from the order service's book."""
    api.order_book = service
    return api


@pytest.fixture
def trader(workdir, api, service, history):
    """Logs a facade in against the simulated broker; returns a function
    `login(**settings) -> (facade, hmdeal, recorder)` with the client
    connected and its reports subscribed."""
    made = []

    def login(wait=True, ca_path="user.p12", ca_password="ca-secret-5678", certificate=None,
              accounts=None, **settings):
        api.set_service("hmdeal", *service.address)
        settings.setdefault("auth_ovdeal", False)  # the foreign order client stays out of these tests
        api.add_user("u1", PASSWORD, signid=SIGNID, certificate=certificate,
                     accounts=ACCOUNTS if accounts is None else accounts, **settings)
        facade = facade_module.Velmora()
        recorder = Recorder()
        facade.on_error = recorder.errors.append
        made.append(facade)
        result = facade.login(api.url, "u1", PASSWORD, ca_path, ca_password)
        assert result.ok, result
        client = facade.hmdeal
        recorder.attach(client)
        if wait:
            wait_until(lambda: client._wirelink.connected)
            service.wait_subscriptions(len(client._usersettings.accounts))
        return facade, client, recorder

    yield login
    for facade in made:
        facade.logout()


__all__ = ["ACCOUNTS", "ACTNO", "SIGNID", "Recorder", "new_order", "wait_until", "service", "history", "trader",
           "log_lines", "DOrderObject", "DReplaceObject", "PASSWORD"]
