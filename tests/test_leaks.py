"""Whole cycles repeated many times leave nothing behind: no memory growth
beyond a small bound, no open descriptors, no threads."""
import ctypes
import gc
import os
import threading

import pytest

import velmora.velmora as facade_module
from velmora.core import logger as logger_module
from velmora.core.sign import Sign
from velmora.core.weblink import Weblink
from velmora.core.wirelink import QuoteSpec, Wirelink

from broker.tcp import FUTURES, TcpService
from certs import user_pkcs12
from broker.web import WebServer
from facade_env import CA_PASSWORD, PASSWORD


def _sanitizer_heap_bytes():
    """The sanitizer's count of live heap bytes, when the process runs under
    one. Its allocator keeps per-thread caches and a record of every
    allocation's stack that never shrink, so resident memory climbs with each
    short-lived thread even when nothing is kept; the live heap is what a
    leak would grow."""
    try:
        count = ctypes.CDLL(None).__sanitizer_get_current_allocated_bytes
    except AttributeError:
        return None
    count.restype = ctypes.c_size_t
    return count


_heap_bytes = _sanitizer_heap_bytes()


def memory_kib():
    if _heap_bytes is not None:
        return _heap_bytes() // 1024
    with open("/proc/self/statm") as statm:
        resident_pages = int(statm.read().split()[1])
    return resident_pages * os.sysconf("SC_PAGE_SIZE") // 1024


def footprint():
    """Memory in KiB (resident, or the live heap under a sanitizer), open
    descriptors, live threads."""
    gc.collect()
    logger_module.flush()
    return memory_kib(), len(os.listdir("/proc/self/fd")), threading.active_count()


def assert_flat(cycle, warmup, rounds, memory_kib):
    for _ in range(warmup):
        cycle()
    memory, descriptors, threads = footprint()
    for _ in range(rounds):
        cycle()
    memory_after, descriptors_after, threads_after = footprint()
    assert descriptors_after <= descriptors
    assert threads_after <= threads
    assert memory_after - memory < memory_kib, f"grew {memory_after - memory} KiB"


def forget_broker_history(api, *services):
    """The simulated broker records every connection and request of a test;
    a cycle that counts the package's memory lets those records go."""
    api.server.clear()
    for records in (api.logins, api.checks, api.history_queries):
        records.clear()
    for service in services:
        service.forget_closed()
        for name in ("requests", "foreign_requests", "subscriptions"):
            getattr(service, name, []).clear()


def test_login_logout_cycles(workdir, api, futures_service, foreign_futures_service, order_service):
    cert = user_pkcs12(workdir, "S1", CA_PASSWORD)
    api.add_user("u2", PASSWORD, signid="S1", certificate=cert.cert, checkmode="1")
    facade = facade_module.Velmora()

    # Each login connects the two market-data clients and the two order clients.
    expected = ((futures_service, 1), (foreign_futures_service, 1), (order_service, 2))

    def cycle():
        before = [len(service.connections) for service, _ in expected]
        result = facade.login(api.url, "u2", PASSWORD, cert.path, CA_PASSWORD)
        assert result.ok, result.error
        connections = [service.wait_connection(first + k)
                       for (service, count), first in zip(expected, before)
                       for k in range(1, count + 1)]
        facade.get_domestic_products()
        facade.logout()
        # The broker's side of each connection ends after logout, before the
        # threads are counted.
        for connection in connections:
            connection.wait_closed()
        # Logout lets the kept web connections go; the web server closes its
        # ends on threads of its own.
        assert api.server.wait_for_open(0)
        forget_broker_history(api, *(service for service, _ in expected))

    assert_flat(cycle, warmup=10, rounds=60, memory_kib=4096)


def test_link_connect_close_cycles():
    with TcpService(FUTURES) as service:
        heartbeat = QuoteSpec.alive("API")

        def cycle():
            number = len(service.connections) + 1
            connected = threading.Event()
            link = Wirelink("127.0.0.1", service.port, heartbeat, {QuoteSpec.HEAD_REAL},
                            alive_interval=1.0, reconnect_interval=0.2,
                            on_connected=lambda _: connected.set())
            link.connect()
            assert connected.wait(5)
            link.socket.sendall(QuoteSpec.data("API", QuoteSpec.REG_ITEM, "20", "1", "TXFA4"))
            link.close()
            # The broker's side of the connection ends after the link's; its
            # reader thread must be gone before the threads are counted.
            service.wait_connection(number).wait_closed()

        assert_flat(cycle, warmup=10, rounds=150, memory_kib=4096)


def test_signing_cycles(workdir):
    cert = user_pkcs12(workdir, "S1", CA_PASSWORD)

    def cycle():
        for _ in range(20):
            assert Sign().sign("S1", "order text", cert.path, CA_PASSWORD).isok

    assert_flat(cycle, warmup=3, rounds=50, memory_kib=2048)


def test_threads_making_requests_leave_no_connection_behind():
    with WebServer() as server:
        server.route("GET", "/", lambda request: [])
        link = Weblink(server.url, "")

        def cycle():
            # Each thread keeps a connection while it lives and closes it as it ends.
            worker = threading.Thread(target=lambda: [link.get("/") for _ in range(3)])
            worker.start()
            worker.join()
            assert server.wait_for_open(0)

        assert_flat(cycle, warmup=5, rounds=100, memory_kib=2048)


def test_securities_client_cycles(workdir):
    import types

    from broker import securities as sec
    from broker.securities import SecuritiesService
    from velmora.quote.eqtape import Eqtape

    with SecuritiesService() as service:
        client = Eqtape()
        got = threading.Event()
        client.on_base_data = lambda record: got.set()

        def cycle():
            number = len(service.connections) + 1
            got.clear()
            client._usersettings = types.SimpleNamespace(
                userid="U1", intervalSeconds=60, auth_eqtape=True, eqtape_default_serverip="127.0.0.1",
                eqtape_default_serverport=service.port, eqtape_server_list={}, ca_password=None,
                technical_analysis_token=None)
            client.start()
            connection = service.wait_connection(number)
            connection.wait_frames(1, head=sec.HEAD_CONNECTING)
            assert client.sub_stock("2330") == (True, "")
            connection.wait_frames(3, head=sec.REG_ITEM)
            assert service.push(1, "2330") == 1 and got.wait(5)
            assert client.query_index_data("t00").ok
            client.close()
            connection.wait_closed()

        assert_flat(cycle, warmup=10, rounds=100, memory_kib=4096)
