"""The facade driving the real Eqtape: login starts it on the securities
service named by the login reply, its reports go through the facade's
forwarder, logout closes it, and the next login starts the same object."""
import threading
import time

from broker import securities as sec
from facade_env import log_lines, login
from velmora.quote.eqtape import Eqtape


def test_login_starts_eqtape_and_logout_closes_it(workdir, api, facade, errors, securities_service):
    service = securities_service
    api.set_service("eqtape", *service.address)
    client = facade.eqtape
    assert type(client) is Eqtape
    assert login(facade, api).ok
    connection = service.wait_connection()
    connection.wait_frames(1, head=sec.HEAD_CONNECTING)
    assert connection.connected_users == ["u1"]

    got = threading.Event()
    client.on_index_data = lambda record: got.set()
    assert client.sub_index("t00") == (True, "")
    connection.wait_frames(1, head=sec.REG_ITEM)
    assert service.push(10, "t00") == 1
    assert got.wait(5)
    assert client.query_base_data("2330").data.stock_code == "2330"

    # An outage is reported through the facade's forwarder.
    service.kill()
    deadline = time.monotonic() + 5
    while not any(e.startswith("eqtape_on_error wirelink_on_message -Exception ") for e in errors):
        assert time.monotonic() < deadline, errors
        time.sleep(0.02)

    link = client._wirelink
    facade.logout()
    assert link.enabled is False and client._usersettings is None and client.get_subscribe() is None
    service.accept_again()
    assert login(facade, api).ok
    assert facade.eqtape is client and client._wirelink is not link
    service.wait_connection(2).wait_frames(1, head=sec.HEAD_CONNECTING)
    facade.logout()
    assert "eqtape_on_error wirelink_on_message -Exception " in "\n".join(log_lines(workdir))
