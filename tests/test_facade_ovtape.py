"""The facade with the real foreign market-data client Ovtape: a connection
made at login and ended at logout, refusals forwarded through the facade, the
same client object across logins, and a bar query over the web API's address."""
import datetime as dt
import time

from facade_env import login
from velmora.quote.ovtape import Ovtape

NQ = ("CME", "NQ", "202509", "F", "")


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline
        time.sleep(0.01)


def test_login_connects_ovtape_and_logout_ends_its_connection(workdir, api, foreign_futures_service, facade, errors):
    client = facade.ovtape
    assert isinstance(client, Ovtape)
    assert login(facade, api).ok
    wait_until(lambda: client._wirelink.connected)
    assert client.subscribe(*NQ) == (True, "")
    # (A subscription made before the connection's own handler ran is sent
    # again by that handler's re-registration.)
    wait_until(lambda: NQ in [r.contract for r in foreign_futures_service.foreign_requests])
    client._usersettings.ovtpae_max_reg_counts = 1
    assert client.subscribe("CME", "ES", "202509", "F", "") == (False, "超過商品數限制!")
    assert errors == ["ovtape_on_error 超過商品數限制!"]
    link = client._wirelink
    facade.logout()
    assert not link.connected or not link.receive_thread.is_alive()
    assert client._usersettings is None and client.subscribes == [] and client.get_subscribe() is None
    # The same client serves the next login, from clean.
    assert login(facade, api).ok
    assert facade.ovtape is client
    wait_until(lambda: client._wirelink.connected)
    assert client.get_subscribe() == []


def test_bars_go_to_the_bar_service_of_the_login(workdir, api, facade):
    assert login(facade, api).ok
    start = dt.datetime(2025, 6, 27, 9, 0)
    response = facade.ovtape.get_history_bardata("1K", start, start, "1", *NQ, 2)
    assert response.ok and len(response.data) == 2
    assert api.fbar_queries[0]["productid"] == "CME|NQ|202509|F|"


def test_a_user_without_permission_gets_no_connection(workdir, api, foreign_futures_service, facade):
    api.users["u1"].settings["auth_ovtape"] = False
    assert login(facade, api).ok
    assert facade.ovtape.query_tick_data_trade("CME", "NQ", "202509", "", "F").error == "不允許操作!"
    assert facade.ovtape._wirelink.connected is False
