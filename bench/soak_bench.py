"""A compressed trading day of one logged-in session: ten thousand signed
orders with their reports and fills, then a million pushed items across the
three market-data clients while every connection is reset again and again
(a hundred reconnects). Prints items per second, the session's memory at the
start, once the order books are full, in the middle and at the end, its
threads and descriptors at the end, and the CPU an idle logged-in session
uses over ten seconds.

The simulated broker runs in a process of its own, so the figures are the
session's alone. Run: make bench (or PYTHONPATH=<build>/pkg:tests python3
bench/soak_bench.py). ORDERS, ITEMS and RECONNECT_ROUNDS below scale it.
"""
import multiprocessing
import os
import sys
import tempfile
import threading
import time
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import day_env  # noqa: E402

ORDERS = 10_000  # half domestic, half foreign; each acknowledged and filled
ITEMS = 1_000_000  # pushed items, a third per market-data client
BATCHES = 100  # pushes come in this many batches ...
RECONNECT_ROUNDS = 20  # ... and before this many of them every connection is reset
PER_FRAME = 20  # items in one pushed frame
IDLE_SECONDS = 10

PRODUCT = "TXFF6"
CONTRACT = ("CME", "ES", "202603", "F", "")
STOCK = "2330"
MARKET_CLIENTS = ("hmtape", "ovtape", "eqtape")


# ---- the broker's process ------------------------------------------------------------


def frames_of(kind, count):
    """`count` items of one kind in frames of PER_FRAME items, as one byte string."""
    from broker.futures import FHEAD_REAL, FuturesService, foreign_content, item, quote_frame, trade_fields, \
        trade_part
    from broker.securities import push_frame, sample_fields

    frames = []
    for start in range(0, count, PER_FRAME):
        n = min(PER_FRAME, count - start)
        if kind == "hmtape":
            frames.append(FuturesService.push_frame(*[item("21", trade_fields(PRODUCT, total=start + k))
                                                      for k in range(n)]))
        elif kind == "ovtape":
            body = "0" + "".join("|PT" + foreign_content(CONTRACT, trade_part(total=start + k)) for k in range(n))
            frames.append(quote_frame(FHEAD_REAL, body.encode()))
        else:
            frames.append(push_frame(*[(6, sample_fields(6, STOCK)) for _ in range(n)]))
    return b"".join(frames)


class BrokerSide:
    """The commands the session's process sends to the broker's."""

    def __init__(self, broker):
        self.broker = broker
        self.pushes = {}  # kind -> the bytes of one batch, made once

    def lines(self):
        """The live connection of each market-data client, once it has
        registered what the session subscribed."""
        futures, securities = self.broker.futures, self.broker.securities

        def find():
            found = {}
            for connection in day_env.live(futures):
                if ("20", PRODUCT) in futures.registered(connection):
                    found["hmtape"] = connection
                if CONTRACT in futures.foreign_registered(connection):
                    found["ovtape"] = connection
            for connection in day_env.live(securities):
                if (6, STOCK) in securities.registered(connection):
                    found["eqtape"] = connection
            return found if len(found) == 3 else None
        return day_env.wait_for(find, "every market-data client registered")

    def ready(self):
        """Waits until every client is connected and subscribed again."""
        self.lines()
        orders = self.broker.orders
        day_env.wait_for(lambda: len({(s.connection, s.actno) for s in list(orders.subscriptions)
                                      if not s.connection.closed.is_set()}) == 2 * len(day_env.ACCOUNTS),
                         "both order clients subscribed")
        return True

    def push(self, per_client):
        """Pushes `per_client` items to each market-data client; returns the
        broker's own sending time."""
        lines = self.lines()
        for kind in MARKET_CLIENTS:
            if kind not in self.pushes:
                self.pushes[kind] = frames_of(kind, per_client)
        started = time.perf_counter()
        senders = [threading.Thread(target=lines[kind].send_raw, args=(self.pushes[kind],))
                   for kind in MARKET_CLIENTS]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        return time.perf_counter() - started

    def reset(self):
        """Resets every connection of every TCP service; returns how many."""
        count = 0
        for service in self.broker.services.values():
            for connection in day_env.live(service):
                connection.reset()
                count += 1
        return count

    def orders(self):
        return len(self.broker.orders.requests), len(self.broker.orders.fills) + len(self.broker.orders.ov_fills)


def broker_process(pipe, directory):
    with day_env.Broker(directory) as broker:
        broker.orders.fill = "full"  # every order is acknowledged, then filled whole
        pipe.send((broker.api.url, broker.certificate.path))
        side = BrokerSide(broker)
        while True:
            command, args = pipe.recv()
            if command == "stop":
                break
            pipe.send(getattr(side, command)(*args))


# ---- the session's process ------------------------------------------------------------


def memory_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def descriptors():
    return len(os.listdir("/proc/self/fd"))


class Counts:
    """What reached the session's callbacks. Each client calls its callbacks
    from its one receive thread, so a plain count per name is exact."""

    def __init__(self):
        self.n = dict.fromkeys(("hmtape", "ovtape", "eqtape", "reply", "match"), 0)

    def counter(self, name):
        def count(_record):
            self.n[name] += 1
        return count

    def wait(self, name, target, timeout=120.0):
        deadline = time.monotonic() + timeout
        while self.n[name] < target:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name}: {self.n[name]} of {target} arrived")
            time.sleep(0.001)


def place_orders(facade, counts, ask):
    from velmora.trade.hmrecs import DOrderObject
    from velmora.trade.ovrecs import FOrderObject

    actnos = [account["actno"] for account in day_env.ACCOUNTS]
    started = time.perf_counter()
    for n in range(ORDERS // 2):
        actno = actnos[n % 2]
        assert facade.hmdeal.order(DOrderObject(actno=actno, subactno="", productid=PRODUCT, bs="B",
                                                ordertype="L", price=22000.0, orderqty=1,
                                                ordercondition="R", opencloseflag="0")).issend
        assert facade.ovdeal.order(FOrderObject(actno=actno, subactno="", exchange="CME", symbol="ES",
                                                maturitymonthyear="202603", putorcall="F", strikeprice="",
                                                side1="", bs="S", ordertype="L", price=6000.25, orderqty=1,
                                                ordercondition="R")).issend
    sent = time.perf_counter() - started
    counts.wait("reply", 2 * ORDERS)  # each order: its acknowledgement, then its fill's report
    counts.wait("match", ORDERS)
    elapsed = time.perf_counter() - started
    requests, fills = ask("orders")
    print(f"orders: {ORDERS} signed orders sent in {sent:.1f} s; {counts.n['reply']} reports and "
          f"{counts.n['match']} fills back in {elapsed:.1f} s ({ORDERS / elapsed:,.0f} orders/s); "
          f"the broker took {requests} requests and sent {fills} fills")


def stream(facade, counts, ask, memory):
    per_client = -(-ITEMS // (len(MARKET_CLIENTS) * BATCHES))  # rounded up
    reset_every = BATCHES // RECONNECT_ROUNDS
    pushed, busy, reconnects = 0, 0.0, 0
    for batch in range(BATCHES):
        if batch % reset_every == reset_every - 1:
            reconnects += ask("reset")
            ask("ready")
        started = time.perf_counter()
        ask("push", per_client)
        pushed += per_client
        for kind in MARKET_CLIENTS:
            counts.wait(kind, pushed)
        busy += time.perf_counter() - started
        if batch == 0:
            memory["first batch"] = memory_kib()
        elif batch == BATCHES // 2 - 1:
            memory["middle"] = memory_kib()
    total = pushed * len(MARKET_CLIENTS)
    print(f"market data: {total:,} items ({pushed:,} per client, {PER_FRAME} per frame) in {busy:.1f} s: "
          f"{total / busy:,.0f} items/s into counting callbacks; {reconnects} reconnects on the way")


def idle_cpu(seconds):
    """CPU milliseconds of this process (every thread) over `seconds` of idleness."""
    before, started = time.process_time(), time.monotonic()
    time.sleep(seconds)
    return (time.process_time() - before) * 1000, time.monotonic() - started


def main():
    directory = tempfile.mkdtemp(prefix="velmora-soak-")
    os.chdir(directory)  # the session's logs land in ./logs
    context = multiprocessing.get_context("fork")
    pipe, child_pipe = context.Pipe()
    child = context.Process(target=broker_process, args=(child_pipe, directory), daemon=True)
    child.start()
    url, certificate = pipe.recv()

    def ask(command, *args):
        pipe.send((command, args))
        return pipe.recv()

    counts = Counts()
    memory = {}
    where = types.SimpleNamespace(api=types.SimpleNamespace(url=url),
                                  certificate=types.SimpleNamespace(path=certificate))
    # Heartbeats at their usual pace; a lost line is tried again soon.
    facade = day_env.login(where, alive=30, reconnect=0.2)
    facade.hmtape.on_tick_data_trade = counts.counter("hmtape")
    facade.ovtape.on_tick_data_trade = counts.counter("ovtape")
    facade.eqtape.on_tick_data = counts.counter("eqtape")
    for client in (facade.hmdeal, facade.ovdeal):
        client.on_reply, client.on_match = counts.counter("reply"), counts.counter("match")
    assert facade.hmtape.subscribe_trade_bid_offer(PRODUCT)[0]
    assert facade.ovtape.subscribe(*CONTRACT)[0]
    assert facade.eqtape.sub_stock(STOCK)[0]
    ask("ready")
    memory["start"] = memory_kib()
    try:
        place_orders(facade, counts, ask)
        memory["books full"] = memory_kib()
        stream(facade, counts, ask, memory)
        memory["end"] = memory_kib()
        print("memory (resident): " + ", ".join(f"{k} {v / 1024:.1f} MiB" for k, v in memory.items())
              + f"; middle - first batch: {memory['middle'] - memory['first batch']:+,} KiB, "
              f"end - middle: {memory['end'] - memory['middle']:+,} KiB")
        print(f"at the end, logged in: {threading.active_count()} threads, {descriptors()} descriptors")
        cpu_ms, elapsed = idle_cpu(IDLE_SECONDS)
        print(f"idle logged-in session: {cpu_ms:.1f} ms of CPU in {elapsed:.1f} s")
    finally:
        facade.logout()
        pipe.send(("stop", ()))
        child.join(10)
    print(f"after logout: {threading.active_count()} threads, {descriptors()} descriptors")


if __name__ == "__main__":
    main()
