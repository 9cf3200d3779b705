"""Hmtape: pushed trade records per second into a Python callback, beside a
pure-Python path doing the same cut, split and record building over the same
bytes; and the push latency from the service's send to the callback.

Run: make bench (or PYTHONPATH=<build>/pkg python3 bench/hmtape_bench.py).
"""

import os
import socket
import statistics
import sys
import threading
import time
import types
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from broker.tcp import FUTURES, TcpService, quote_frame  # noqa: E402
from velmora.quote.hmtape import Hmtape  # noqa: E402

RECORDS = 200_000
LATENCY_ROUNDS = 3000
TRADE = "21" + "@".join(["TXFA5", "084500123456", "22001.0", "2", "12345", "321", "298",
                         "084500123456", "", "2", "22001.0", "1", "22002.0", "1"])


# ---- the pure-Python reference path -------------------------------------------------


def parse_float(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return 0.0


def parse_number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return int(parse_float(text))


@dataclass
class PyTrade:
    commodityid: str
    infotime: str
    matchprice: float
    matchquantity: int
    matchtotalqty: int
    matchbuycnt: int
    matchsellcnt: int
    matchtime: str
    matchpricedata: list = field(default_factory=list)
    matchqtydata: list = field(default_factory=list)


def py_trade(f):
    record = PyTrade(f[0], f[1], parse_float(f[2]), parse_number(f[3]), parse_number(f[4]),
                     parse_number(f[5]), parse_number(f[6]), f[7])
    if len(f) > 11:
        for k in range(parse_number(f[9])):
            record.matchpricedata.append(parse_float(f[10 + 2 * k]))
            if 11 + 2 * k < len(f):
                record.matchqtydata.append(parse_number(f[11 + 2 * k]))
    return record


def python_reader(sock, callback):
    """Cut frames by length, decode, split at "|" and "@", build trade records."""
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
            if buffer[at] == 0x23:
                parts = bytes(buffer[at + 50:at + size]).decode("utf-8").split("|")
                for part in parts[1:]:
                    code = part[:4] if part[0] == "X" else part[:2]
                    payload = part[len(code):]
                    if payload == "\n":
                        continue
                    if code in ("21", "51", "X020"):
                        callback(py_trade(payload.split("@")))
            at += size
        del buffer[:at]


# ---- runs ---------------------------------------------------------------------------


class Counter:
    def __init__(self, expected):
        self.expected = expected
        self.count = 0
        self.done = threading.Event()

    def __call__(self, record):
        self.count += 1
        if self.count == self.expected:
            self.done.set()


def stream_of(items_per_frame):
    frame = quote_frame(b"\x23", ("0" + ("|" + TRADE) * items_per_frame).encode())
    return frame * (RECORDS // items_per_frame)


def timed(peer, counter, stream):
    started = time.perf_counter()
    peer.send_raw(stream)
    if not counter.done.wait(300):
        raise RuntimeError(f"only {counter.count} of {counter.expected} records arrived")
    return time.perf_counter() - started


def start_client(service):
    client = Hmtape()
    connected = threading.Event()
    client.on_connected = connected.set
    client._usersettings = types.SimpleNamespace(
        userid="bench", auth_hmtape=True, hmtape_default_serverip="127.0.0.1",
        hmtape_default_serverport=service.port, hmtape_server_list={},
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="",
        hmtpae_max_reg_counts=100, intervalSeconds=30)
    client.start()
    connected.wait(5)
    return client


ROUNDS = 5


def throughput(items_per_frame):
    """Both paths run alternately, ROUNDS times each; the best run of each counts
    (the machine may be shared: alternating keeps the two under the same load)."""
    stream = stream_of(items_per_frame)
    with TcpService(FUTURES) as service:
        client = start_client(service)
        native_peer = service.wait_connection(1)
        sock = socket.create_connection(service.address)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        box = {}
        reader = threading.Thread(target=python_reader, args=(sock, lambda r: box["cb"](r)), daemon=True)
        reader.start()
        python_peer = service.wait_connection(2)
        native, python = [], []
        for _ in range(ROUNDS):
            counter = Counter(RECORDS)
            client.on_tick_data_trade = counter
            native.append(timed(native_peer, counter, stream))
            counter = Counter(RECORDS)
            box["cb"] = counter
            python.append(timed(python_peer, counter, stream))
        client.close()
        sock.shutdown(socket.SHUT_RDWR)
        reader.join()
        sock.close()
    native, python = min(native), min(python)
    print(f"trade records, {items_per_frame} per frame, {RECORDS} per run, best of {ROUNDS} alternating runs")
    print(f"  Hmtape (native)          {RECORDS / native:12,.0f} records/s")
    print(f"  pure-Python path         {RECORDS / python:12,.0f} records/s")
    print(f"  ratio                    {python / native:12.1f} x")


def latency():
    frame = quote_frame(b"\x23", ("0|" + TRADE).encode())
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
        for i in range(LATENCY_ROUNDS + 200):
            arrived.clear()
            sent = time.perf_counter_ns()
            peer.send_raw(frame)
            if not arrived.wait(5):
                raise RuntimeError("a push never arrived")
            if i >= 200:  # warm-up left out
                samples.append((stamp["t"] - sent) / 1000)
        client.close()
    samples.sort()
    print(f"push latency, service send -> callback, {LATENCY_ROUNDS} pushes one at a time")
    print(f"  median {statistics.median(samples):8.1f} us   p90 {samples[int(len(samples) * 0.9)]:8.1f} us"
          f"   p99 {samples[int(len(samples) * 0.99)]:8.1f} us")


if __name__ == "__main__":
    os.makedirs("/tmp/hmtape-bench", exist_ok=True)
    os.chdir("/tmp/hmtape-bench")  # the client's log goes to ./logs
    throughput(1)
    throughput(5)
    latency()
