"""Ovtape: pushed foreign trade records per second into a Python callback,
beside a pure-Python path doing the same cut, split and record building over
the same bytes; and the push latency from the service's send to the callback.

Run: make bench (or PYTHONPATH=<build>/pkg:tests python3 bench/ovtape_bench.py).
"""

import os
from dataclasses import dataclass

from broker.tcp import quote_frame
from pushbench import parse_float, parse_number, read_bodies, start_tape, tape_latency, tape_throughput
from velmora.quote.ovtape import Ovtape

RECORDS = 200_000
LATENCY_ROUNDS = 3000
ROUNDS = 5
SEP = "\x01"
TRADE = "PT" + SEP.join(["CME", "NQ", "202509", "", "F", "100", "1"]) + "@" + SEP.join(
    ["P1", "12345", "23410.25", "2", "093001123"])


# ---- the pure-Python reference path -------------------------------------------------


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
    """Decode, split at "|", "@" and 0x01, build trade records."""
    items = body.decode("utf-8").split("|")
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
    read_bodies(sock, 0x52, handle_push, callback, keep_end=False)


# ---- runs ---------------------------------------------------------------------------


def push_frame(items):
    return quote_frame(b"\x52", ("0" + ("|" + TRADE) * items).encode())


def start_client(service):
    return start_tape(Ovtape, auth_ovtape=True, ovtape_default_serverip="127.0.0.1",
                      ovtape_default_serverport=service.port, ovtape_server_list={}, ovtpae_max_reg_counts=100)


if __name__ == "__main__":
    os.makedirs("/tmp/ovtape-bench", exist_ok=True)
    os.chdir("/tmp/ovtape-bench")  # the client's log goes to ./logs
    for items in (1, 5, 20):
        tape_throughput("foreign trade records", "Ovtape", start_client, python_reader, push_frame(items), items,
                        RECORDS, ROUNDS)
    tape_latency(start_client, push_frame(1), LATENCY_ROUNDS)
