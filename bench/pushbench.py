"""What the push benchmarks share: the counting callback, the timed push, the
CPU clock of one thread, the pure-Python frame readers the native paths are
measured against, and for the futures tapes the client start, the alternating
throughput runs and the push latency.

Frames are cut by the length field of the 50-byte header; a frame is the
header, the body and one end byte.
"""

import socket
import statistics
import threading
import time
import types

from broker.tcp import FUTURES, TcpService


class Counter:
    """The callback both paths feed: counts what arrives, signals the last."""

    def __init__(self, expected):
        self.expected = expected
        self.count = 0
        self.done = threading.Event()

    def __call__(self, record):
        self.count += 1
        if self.count == self.expected:
            self.done.set()


def timed(peer, counter, stream, *, timeout=300, unit="records"):
    """Seconds from the peer's send of `stream` to the counter's last call."""
    started = time.perf_counter()
    peer.send_raw(stream)
    if not counter.done.wait(timeout):
        raise RuntimeError(f"only {counter.count} of {counter.expected} {unit} arrived")
    return time.perf_counter() - started


def thread_cpu_seconds(thread):
    """CPU time used so far by one running thread of this process."""
    return time.clock_gettime(time.pthread_getcpuclockid(thread.ident))


# ---- pure-Python readers -------------------------------------------------------------


def parse_float(text):
    """A number field as the records read it: 0.0 when it is no number."""
    try:
        return float(text)
    except (TypeError, ValueError):
        return 0.0


def parse_number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return int(parse_float(text))


def read_frames(sock, on_frame, heads):
    """Wirelink's framing in plain Python: cut by the length field, frames
    whose head byte is in `heads` handed on whole, one each."""
    buffer = bytearray()
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            return
        if not data:
            return
        buffer += data
        while len(buffer) >= 51:
            size = 51 + ((buffer[48] << 8) | buffer[49])
            if len(buffer) < size:
                break
            if buffer[0] in heads:
                on_frame(bytes(buffer[:size]))
            del buffer[:size]


def read_bodies(sock, head, handle, callback, *, keep_end=True):
    """Cut frames by length; the body of each frame with head byte `head`
    (its end byte kept or not) goes to handle(body, callback)."""
    cut = 0 if keep_end else 1
    buffer = bytearray()
    while True:
        try:
            data = sock.recv(65536)
        except OSError:
            return
        if not data:
            return
        buffer += data
        at = 0
        while len(buffer) - at >= 51:
            size = 51 + ((buffer[at + 48] << 8) | buffer[at + 49])
            if len(buffer) - at < size:
                break
            if buffer[at] == head:
                handle(bytes(buffer[at + 50:at + size - cut]), callback)
            at += size
        del buffer[:at]


# ---- futures tapes ---------------------------------------------------------------------


def start_tape(client_class, **settings):
    """A started market-data client on the given settings, once connected."""
    client = client_class()
    connected = threading.Event()
    client.on_connected = connected.set
    client._usersettings = types.SimpleNamespace(
        userid="bench", technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="",
        intervalSeconds=30, **settings)
    client.start()
    connected.wait(5)
    return client


def tape_throughput(title, name, start_client, python_reader, frame, items_per_frame, records, rounds):
    """The client's trade callback and a pure-Python reader (on a second
    connection) fed the same stream of `frame`s alternately, `rounds` times
    each (the machine may be shared: alternating keeps the two under the same
    load); the best run of each counts."""
    stream = frame * (records // items_per_frame)
    with TcpService(FUTURES) as service:
        client = start_client(service)
        native_peer = service.wait_connection(1)
        sock = socket_to(service)
        box = {}
        reader = threading.Thread(target=python_reader, args=(sock, lambda r: box["cb"](r)), daemon=True)
        reader.start()
        python_peer = service.wait_connection(2)
        native, python = [], []
        for _ in range(rounds):
            counter = Counter(records)
            client.on_tick_data_trade = counter
            native.append(timed(native_peer, counter, stream))
            counter = Counter(records)
            box["cb"] = counter
            python.append(timed(python_peer, counter, stream))
        client.close()
        sock.shutdown(socket.SHUT_RDWR)
        reader.join()
        sock.close()
    native, python = min(native), min(python)
    print(f"{title}, {items_per_frame} per frame, {records} per run, best of {rounds} alternating runs")
    print(f"  {name + ' (native)':<24} {records / native:12,.0f} records/s")
    print(f"  pure-Python path         {records / python:12,.0f} records/s")
    print(f"  ratio                    {python / native:12.1f} x")


def tape_latency(start_client, frame, rounds, warmup=200):
    """One push at a time, from the service's send to the client's trade
    callback; the first `warmup` are left out."""
    arrived = threading.Event()
    stamp = {}

    def on_trade(record):
        stamp["t"] = time.perf_counter_ns()
        arrived.set()

    samples = []
    with TcpService(FUTURES) as service:
        client = start_client(service)
        client.on_tick_data_trade = on_trade
        peer = service.wait_connection(1)
        for i in range(rounds + warmup):
            arrived.clear()
            sent = time.perf_counter_ns()
            peer.send_raw(frame)
            if not arrived.wait(5):
                raise RuntimeError("a push never arrived")
            if i >= warmup:
                samples.append((stamp["t"] - sent) / 1000)
        client.close()
    samples.sort()
    print(f"push latency, service send -> callback, {rounds} pushes one at a time")
    print(f"  median {statistics.median(samples):8.1f} us   p90 {samples[int(len(samples) * 0.9)]:8.1f} us"
          f"   p99 {samples[int(len(samples) * 0.99)]:8.1f} us")


def socket_to(service):
    sock = socket.create_connection(service.address)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock

