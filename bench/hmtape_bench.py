"""Hmtape: pushed trade records per second into a Python callback, beside a
pure-Python path doing the same cut, split and record building over the same
bytes; and the push latency from the service's send to the callback.

Run: make bench (or PYTHONPATH=<build>/pkg:tests python3 bench/hmtape_bench.py).
"""

import os
from dataclasses import dataclass, field

from broker.tcp import quote_frame
from pushbench import parse_float, parse_number, read_bodies, start_tape, tape_latency, tape_throughput
from velmora.quote.hmtape import Hmtape

RECORDS = 200_000
LATENCY_ROUNDS = 3000
ROUNDS = 5
TRADE = "21" + "@".join(["TXFA5", "084500123456", "22001.0", "2", "12345", "321", "298",
                         "084500123456", "", "2", "22001.0", "1", "22002.0", "1"])


# ---- the pure-Python reference path -------------------------------------------------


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


def handle_push(body, callback):
    """Decode, split at "|" and "@", build trade records."""
    parts = body.decode("utf-8").split("|")
    for part in parts[1:]:
        code = part[:4] if part[0] == "X" else part[:2]
        payload = part[len(code):]
        if payload == "\n":
            continue
        if code in ("21", "51", "X020"):
            callback(py_trade(payload.split("@")))


def python_reader(sock, callback):
    read_bodies(sock, 0x23, handle_push, callback)


# ---- runs ---------------------------------------------------------------------------


def push_frame(items):
    return quote_frame(b"\x23", ("0" + ("|" + TRADE) * items).encode())


def start_client(service):
    return start_tape(Hmtape, auth_hmtape=True, hmtape_default_serverip="127.0.0.1",
                      hmtape_default_serverport=service.port, hmtape_server_list={}, hmtpae_max_reg_counts=100)


if __name__ == "__main__":
    os.makedirs("/tmp/hmtape-bench", exist_ok=True)
    os.chdir("/tmp/hmtape-bench")  # the client's log goes to ./logs
    for items in (1, 5, 20):
        tape_throughput("trade records", "Hmtape", start_client, python_reader, push_frame(items), items,
                        RECORDS, ROUNDS)
    tape_latency(start_client, push_frame(1), LATENCY_ROUNDS)
