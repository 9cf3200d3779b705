"""Shared set-up of the foreign order client's tests: the simulated order
service (its foreign side) and history routes, a facade logged in against
them, and waiting."""
import pytest

import velmora.velmora as facade_module
from velmora.trade.ovrecs import FOrderObject, FReplaceObject

from facade_env import PASSWORD, log_lines
from hmdeal_env import ACCOUNTS, ACTNO, SIGNID, Recorder, wait_until

USERID = "u1"


def new_order(price=6000.25, qty=2, actno=ACTNO, **terms):
    """A one-leg futures order unless the terms say otherwise."""
    values = dict(actno=actno, subactno="", exchange="CME", symbol="ES", maturitymonthyear="202512",
                  putorcall="F", strikeprice="", side1="", bs="B", ordertype="L", price=price,
                  orderqty=qty, ordercondition="R", opencloseflag="")
    values.update(terms)
    return FOrderObject(**values)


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
    `login(**settings) -> (facade, ovdeal, recorder)` with the client
    connected and its reports subscribed."""
    made = []

    def login(wait=True, ca_path="user.p12", ca_password="ca-secret-5678", certificate=None,
              accounts=None, **settings):
        api.set_service("ovdeal", *service.address)
        settings.setdefault("auth_hmdeal", False)  # the domestic order client stays out of these tests
        api.add_user(USERID, PASSWORD, signid=SIGNID, certificate=certificate,
                     accounts=ACCOUNTS if accounts is None else accounts, **settings)
        facade = facade_module.Velmora()
        recorder = Recorder()
        facade.on_error = recorder.errors.append
        made.append(facade)
        result = facade.login(api.url, USERID, PASSWORD, ca_path, ca_password)
        assert result.ok, result
        client = facade.ovdeal
        recorder.attach(client)
        if wait:
            wait_until(lambda: client._wirelink.connected)
            service.wait_subscriptions(len(client._usersettings.accounts))
        return facade, client, recorder

    yield login
    for facade in made:
        facade.logout()


__all__ = ["ACCOUNTS", "ACTNO", "SIGNID", "USERID", "Recorder", "new_order", "wait_until", "service", "history",
           "trader", "log_lines", "FOrderObject", "FReplaceObject", "PASSWORD"]
