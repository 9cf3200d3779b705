"""A trading day's ground: the whole simulated broker, a logged-in facade
tuned for short waits, the faults a day may bring, and the package's
footprint in the process.

Used by the end-to-end test (test_trading_day.py) and the soak benchmark
(bench/soak_bench.py). Plain helpers; the package under test is imported
where one is needed, so a build of only some modules still imports this.
"""
import contextlib
import gc
import os
import threading
import time
from dataclasses import dataclass

import certs
from broker.accounts import AccountService
from broker.futures import FuturesService
from broker.order import OrderService
from broker.securities import SecuritiesService
from broker.web import WebServer
from broker.webapi import WebApi

USERID = "trader"
PASSWORD = "day-pw-密碼-2468"
SIGNID = "A123456789"
CA_PASSWORD = "day-ca-secret-1357"
COMPANY = "F000000"
ACCOUNTS = [
    {"company": COMPANY, "actno": "1234567", "signid": SIGNID, "alloworder": True, "groupno": "G1"},
    {"company": COMPANY, "actno": "7654321", "signid": SIGNID, "alloworder": True, "groupno": "G1"},
]

# Every link of the day: a silent line is declared dead after ALIVE seconds
# (a heartbeat goes out RECONNECT seconds before), and a lost one is tried
# again every RECONNECT seconds. Long enough that a loaded machine never
# loses a line that answers, short enough that a silenced one dies soon.
ALIVE = 3.0
RECONNECT = 0.3
QUERY_TIMEOUT = 5  # seconds a market-data query waits for its answer
WAIT = 15.0  # the longest any step of the day may take

# Requests per window the login allows each client: none, since a compressed
# day asks far more often than a trader's script (a limit of 0 also spares the
# console the limiter's trace line per request).
LIMIT = 0
LIMITED = ("hmdeal", "ovdeal", "hmledger", "ovledger")

# The TCP service each TCP client is sent to, by the broker's service kind.
TCP_CLIENTS = {"hmdeal": "order", "ovdeal": "order", "hmtape": "futures", "ovtape": "futures",
               "eqtape": "securities"}


def wait_for(produce, what, timeout=WAIT):
    """Polls `produce()` until it gives something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = produce()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.005)


class Stream:
    """What one callback received, in order, from any thread."""

    def __init__(self):
        self.items = []
        self.changed = threading.Condition()

    def add(self, item):
        with self.changed:
            self.items.append(item)
            self.changed.notify_all()

    def wait(self, predicate, what, timeout=WAIT):
        with self.changed:
            if not self.changed.wait_for(lambda: predicate(self.items), timeout):
                raise AssertionError(f"not within {timeout} s: {what}")

    def wait_for_item(self, matches, what, timeout=WAIT):
        """Waits for an item for which `matches(item)` holds; returns it."""
        found = []

        def seen(items):
            found[:] = [item for item in items if matches(item)][:1]
            return bool(found)
        self.wait(seen, what, timeout)
        return found[0]

    def snapshot(self):
        with self.changed:
            return list(self.items)


# ---- the broker --------------------------------------------------------------------


class Broker:
    """Every service of the simulated broker, started, with one user whose
    login sends each client to its service; a context manager."""

    def __init__(self, directory):
        self.directory = str(directory)
        self._stack = contextlib.ExitStack()

    def __enter__(self):
        enter = self._stack.enter_context
        self.web = enter(WebServer())
        self.orders = enter(OrderService())
        self.futures = enter(FuturesService())
        self.securities = enter(SecuritiesService())
        self.services = {"order": self.orders, "futures": self.futures,
                         "securities": self.securities}
        self.api = WebApi(self.web)
        for client, kind in TCP_CLIENTS.items():
            self.api.set_service(client, *self.services[kind].address)
        self.certificate = certs.user_pkcs12(self.directory, SIGNID, password=CA_PASSWORD)
        # checkmode "1": the login proves the certificate, orders are signed.
        self.api.add_user(USERID, PASSWORD, signid=SIGNID, certificate=self.certificate.cert,
                          accounts=ACCOUNTS, checkmode="1", api_intervalseconds=1,
                          **{f"{client}_limit_counts": LIMIT for client in LIMITED})
        self.accounts = AccountService(self.web).add_users(self.api)
        # The order service checks each signature with the user's certificate
        # and the history routes answer from its book (where they exist yet).
        if hasattr(self.orders, "certificates"):
            # Domestic requests name the signing id, foreign ones the user.
            self.orders.certificates[SIGNID] = self.certificate.cert
            self.orders.certificates[USERID] = self.certificate.cert
        self.api.order_book = self.orders
        return self

    def __exit__(self, *exc):
        self._stack.close()

    def all_connections(self):
        return [c for service in self.services.values() for c in list(service.connections)]

    def descriptors(self):
        """The descriptors the broker's TCP services hold now."""
        return set().union(*(service.descriptors() for service in self.services.values()))

    def wait_all_closed(self):
        """Waits until the broker's side of every connection has ended."""
        for connection in self.all_connections():
            connection.wait_closed(WAIT)


# ---- the session -------------------------------------------------------------------


def login(broker, on_error=None, alive=ALIVE, reconnect=RECONNECT):
    """A facade logged in as the day's user, every link tuned for short
    waits (`alive` and `reconnect` seconds); `on_error` receives what the
    facade forwards."""
    from velmora.velmora import Velmora

    facade = Velmora()
    facade.on_error = on_error
    result = facade.login(broker.api.url, USERID, PASSWORD, broker.certificate.path, CA_PASSWORD)
    assert result.ok, result
    for name in TCP_CLIENTS:
        client = getattr(facade, name, None)
        if client is None:
            continue
        if hasattr(client, "timeoutinterval"):
            client.timeoutinterval = QUERY_TIMEOUT
        link = client._wirelink
        link.alive_interval = alive
        link.reconnect_interval = reconnect
    return facade


def connection_of(service, client, timeout=WAIT):
    """The broker's side of the client's live connection, once there is one."""
    def find():
        link = client._wirelink
        sock = link.socket if link is not None and link.connected else None
        if sock is None:
            return None
        try:
            local = sock.getsockname()
        except OSError:
            return None
        for connection in reversed(list(service.connections)):
            if connection.peer == local and not connection.closed.is_set():
                return connection
        return None
    return wait_for(find, f"a live connection of {type(client).__name__}", timeout)


# ---- faults ------------------------------------------------------------------------


def live(service):
    return [c for c in list(service.connections) if not c.closed.is_set()]


def kill_and_restart(service, clients):
    """The service dies (every connection reset, nothing listens) and comes
    back on the same port once every client has seen its line go."""
    service.kill()
    wait_for(lambda: not any(c._wirelink.connected for c in clients),
             f"{service.kind} clients to see the service die")
    # Attempts in this window meet a closed port; the pause only lets a few
    # of them fail before the service listens again.
    time.sleep(2 * RECONNECT)
    service.accept_again()


def reset(service, clients):
    """Every connection of the service is aborted with a reset."""
    for connection in live(service):
        connection.reset()


def silence(service, clients):
    """Every connection of the service goes quiet: heartbeats unanswered,
    so each client must find the line dead by itself; returns once every
    client has dropped its line."""
    quiet = live(service)
    for connection in quiet:
        connection.silence()
    for connection in quiet:
        connection.wait_closed(WAIT)


FAULTS = {"kill": kill_and_restart, "reset": reset, "silence": silence}


# ---- the footprint -----------------------------------------------------------------


@dataclass
class Left:
    """What is open at one moment that was not at an earlier one."""
    sockets: list
    pipes: list
    files: list
    threads: list  # names of non-daemon threads (the broker's are daemons)
    native_threads: int  # how many more threads the interpreter does not know

    @property
    def nothing(self):
        return not (self.sockets or self.pipes or self.files or self.threads or self.native_threads)


class Footprint:
    """Descriptors and threads of the process at one moment."""

    def __init__(self):
        from velmora.core import logger

        gc.collect()
        logger.flush()
        self.descriptors = {}
        for fd in os.listdir("/proc/self/fd"):
            try:
                self.descriptors[int(fd)] = os.readlink(f"/proc/self/fd/{fd}")
            except OSError:
                pass  # the listing's own descriptor, gone already
        self.threads = set(threading.enumerate())
        self.native_threads = len(os.listdir("/proc/self/task")) - len(self.threads)

    def left_since(self, before, ignore=frozenset()):
        """What is open now and was not at `before`, leaving out the
        descriptors in `ignore` (the broker's own)."""
        new = sorted(target for fd, target in self.descriptors.items()
                     if before.descriptors.get(fd) != target and fd not in ignore)
        return Left(sockets=[t for t in new if t.startswith("socket:")],
                    pipes=[t for t in new if t.startswith("pipe:")],
                    files=[t for t in new if not t.startswith(("socket:", "pipe:"))],
                    threads=sorted(t.name for t in self.threads - before.threads
                                   if not t.daemon and t.is_alive()),
                    native_threads=max(0, self.native_threads - before.native_threads))


def footprint_before_login():
    """The footprint to compare with after logout: taken once the process-wide
    log writer (a native thread made at first use, kept for the process) runs."""
    from velmora.core.logger import BackgroundLogger

    with contextlib.suppress(Exception):
        BackgroundLogger(os.path.join(os.getcwd(), "logs"), "warmup.txt").close()
    return Footprint()


def left_after_logout(broker, before, settled=lambda left: left.nothing):
    """Waits until the broker's side of every connection ended, then until
    `settled(left)` holds (or the wait ends); returns what is still left
    since `before`, the broker's own descriptors aside."""
    broker.wait_all_closed()
    deadline = time.monotonic() + WAIT
    while True:
        left = Footprint().left_since(before, broker.descriptors())
        if settled(left) or time.monotonic() > deadline:
            return left
        time.sleep(0.02)
