"""The facade with the real market-data client Hmtape: what stand-ins cannot
show (a real connection made at login and ended at logout, errors forwarded
from the client's own threads, the same client object across logins)."""
import time

from facade_env import login
from velmora.quote.hmtape import Hmtape


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline
        time.sleep(0.01)


def test_login_connects_hmtape_and_logout_ends_its_connection(workdir, api, futures_service, facade, errors):
    client = facade.hmtape
    assert isinstance(client, Hmtape)
    assert login(facade, api).ok
    connection = futures_service.wait_connection()
    first = connection.wait_frames(1)[0]
    assert first[:1] == b"\x01" and first[28:48].rstrip() == b"u1"
    assert client.subscribe_trade_bid_offer("TXFA5") == (True, "")
    client._usersettings.hmtpae_max_reg_counts = 1
    assert client.subscribe_trade_bid_offer("MXFA5") == (False, "超過商品數限制!")
    assert errors == ["hmtape_on_error 超過商品數限制!"]
    facade.logout()
    connection.wait_closed()
    assert client._usersettings is None and client.i020_subscribes == []
    # The same client serves the next login, from clean.
    assert login(facade, api).ok
    second = futures_service.wait_connection(2)
    wait_until(lambda: len(second.frames) >= 1)
    assert facade.hmtape is client and client.get_subscribe_trade_bid_offer() == []


def test_a_user_without_permission_gets_no_connection(workdir, api, futures_service, facade, errors):
    api.users["u1"].settings["auth_hmtape"] = False
    assert login(facade, api).ok
    assert facade.hmtape.query_tick_data_trade("TXFA5").error == "不允許操作!"
    assert futures_service.connections == []
