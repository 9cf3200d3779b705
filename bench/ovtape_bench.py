"""Ovtape: pushed foreign trade records per second into a Python callback,
beside a pure-Python path doing the same cut, split and record building over
the same bytes; and the push latency from the service's send to the callback.

Run: make bench (or PYTHONPATH=<build>/pkg python3 bench/ovtape_bench.py).
"""

import os
import socket
import statistics
import sys
import threading
import time
import types
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from broker.tcp import FUTURES, TcpService, quote_frame  # noqa: E402
from velmora.quote.ovtape import Ovtape  # noqa: E402

RECORDS = 200_000
LATENCY_ROUNDS = 3000
SEP = "\x01"
TRADE = "PT" + SEP.join(["CME", "NQ", "202509", "", "F", "100", "1"]) + "@" + SEP.join(
    ["P1", "12345", "23410.25", "2", "093001123"])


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
class PyContract:
    exchage: str
    symbol: str
    ym: str
    strike: str
    cp: str
    display_denominator: float
    display_multiply: float


@dataclass
class PyTrade:
    exchage: str
    symbol: str
    ym: str
    cp: str
    strike: str
    display_denominator: float
    display_multiply: float
    total: int
    lastprice: float
    lastvolume: int
    time: str




def handle_push(body, callback):
    items = body.split("|")
    for item in items[1:]:
        content = item[2:]
        if item[:2] != "PT" or not content:
            continue
        parts = content.split("@")
        contract = PyContract(*parts[0].split(SEP)[:7])
        for part in parts:
            fields = part.split(SEP)
            if fields[0] == "P1":
                callback(PyTrade(contract.exchage, contract.symbol, contract.ym, contract.cp, contract.strike,
                                 parse_float(contract.display_denominator), parse_float(contract.display_multiply),
                                 parse_number(fields[1]), parse_float(fields[2]), parse_number(fields[3]),
                                 fields[4]))


def python_reader(sock, callback):
    """Cut frames by length, decode, drop the end byte, split at "|", "@" and 0x01, build trade records."""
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
            if buffer[at] == 0x52:
                handle_push(bytes(buffer[at + 50:at + size - 1]).decode("utf-8"), callback)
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
    frame = quote_frame(b"\x52", ("0" + ("|" + TRADE) * items_per_frame).encode())
    return frame * (RECORDS // items_per_frame)


def timed(peer, counter, stream):
    started = time.perf_counter()
    peer.send_raw(stream)
    if not counter.done.wait(300):
        raise RuntimeError(f"only {counter.count} of {counter.expected} records arrived")
    return time.perf_counter() - started


def start_client(service):
    client = Ovtape()
    connected = threading.Event()
    client.on_connected = connected.set
    client._usersettings = types.SimpleNamespace(
        userid="bench", auth_ovtape=True, ovtape_default_serverip="127.0.0.1",
        ovtape_default_serverport=service.port, ovtape_server_list={},
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="",
        ovtpae_max_reg_counts=100, intervalSeconds=30)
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
    print(f"foreign trade records, {items_per_frame} per frame, {RECORDS} per run, "
          f"best of {ROUNDS} alternating runs")
    print(f"  Ovtape (native)          {RECORDS / native:12,.0f} records/s")
    print(f"  pure-Python path         {RECORDS / python:12,.0f} records/s")
    print(f"  ratio                    {python / native:12.1f} x")


def latency():
    frame = quote_frame(b"\x52", ("0|" + TRADE).encode())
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
    os.makedirs("/tmp/ovtape-bench", exist_ok=True)
    os.chdir("/tmp/ovtape-bench")  # the client's log goes to ./logs
    throughput(1)
    throughput(5)
    latency()
