"""Whole cycles repeated many times leave nothing behind: no memory growth
beyond a small bound, no open descriptors, no threads."""
import gc
import os
import threading

import pytest

from broker.tcp import FUTURES, TcpService
from certs import user_pkcs12
from facade_env import CA_PASSWORD, PASSWORD, api, facade_module, web  # noqa: F401 (fixtures)
from velmora.core import logger as logger_module
from velmora.core.sign import Sign
from velmora.core.wirelink import QuoteSpec, Wirelink


def footprint():
    """Resident memory in KiB, open descriptors, live threads."""
    gc.collect()
    logger_module.flush()
    with open("/proc/self/statm") as statm:
        resident_pages = int(statm.read().split()[1])
    return (resident_pages * os.sysconf("SC_PAGE_SIZE") // 1024,
            len(os.listdir("/proc/self/fd")), threading.active_count())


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


def test_login_logout_cycles(workdir, api, futures_service, foreign_futures_service):  # noqa: F811
    cert = user_pkcs12(workdir, "S1", CA_PASSWORD)
    api.add_user("u2", PASSWORD, signid="S1", certificate=cert.cert, checkmode="1")
    facade = facade_module.Velmora()

    def cycle():
        result = facade.login(api.url, "u2", PASSWORD, cert.path, CA_PASSWORD)
        assert result.ok, result.error
        facade.get_domestic_products()
        facade.logout()
        # The market-data client's connection ends on the service's side on
        # the service's own thread; count once it has.
        for connection in futures_service.tcp.connections + foreign_futures_service.tcp.connections:
            connection.wait_closed()
            connection._thread.join(5)

    assert_flat(cycle, warmup=10, rounds=60, memory_kib=4096)


def test_link_connect_close_cycles():
    with TcpService(FUTURES) as service:
        heartbeat = QuoteSpec.alive("API")

        def cycle():
            connected = threading.Event()
            link = Wirelink("127.0.0.1", service.port, heartbeat, {QuoteSpec.HEAD_REAL},
                            alive_interval=1.0, reconnect_interval=0.2,
                            on_connected=lambda _: connected.set())
            link.connect()
            assert connected.wait(5)
            link.socket.sendall(QuoteSpec.data("API", QuoteSpec.REG_ITEM, "20", "1", "TXFA4"))
            link.close()

        assert_flat(cycle, warmup=10, rounds=150, memory_kib=4096)


def test_signing_cycles(workdir):
    cert = user_pkcs12(workdir, "S1", CA_PASSWORD)

    def cycle():
        for _ in range(20):
            assert Sign().sign("S1", "order text", cert.path, CA_PASSWORD).isok

    assert_flat(cycle, warmup=3, rounds=50, memory_kib=2048)
