"""Eqtape: pushed securities records per second, from the simulated service
over loopback into a counting data callback, beside a pure-Python path over
the same bytes (socket reader with the same framing, Big5 decoding, splitting
at "|" and 0x01, records built by a Python constructor, the same callback).

Two kinds of frames: trades (TickData, 27 fields, numbers converted) and
basic data (BaseData, 18 text fields with a Chinese name in Big5).
Beside the wall-clock rate, the CPU time the receiving thread spent per
record: other work on the machine stretches the first, hardly the second.
A second table times the dispatch alone: the same frames handed one by one to
Eqtape's message handler and to the Python dispatch, in this thread.

Run: make bench (or PYTHONPATH=<build>/pkg:tests python3 bench/eqtape_bench.py).
"""

import os
import socket
import struct
import threading
import time
import types

from broker import securities as sec
from broker.securities import SecuritiesService
from pushbench import Counter, read_frames, thread_cpu_seconds
from velmora.quote.eqtape import Eqtape

RECORDS = 200_000
RUNS = 5

# ---- the pure-Python path ----------------------------------------------------------

TEXT, FLOAT, INT = "text", "float", "int"
TICK_FIELDS = ([("stock_code", TEXT), ("match_time", TEXT), ("limit_up_down_note", TEXT),
                ("status_note", TEXT), ("cumulative_volume", INT), ("trade_price", FLOAT),
                ("trade_volume", INT)]
               + [(f"best_bid_{what}_{k}", conv) for k in range(1, 6)
                  for what, conv in (("price", FLOAT), ("volume", INT))]
               + [(f"best_ask_{what}_{k}", conv) for k in range(1, 6)
                  for what, conv in (("price", FLOAT), ("volume", INT))])
BASE_FIELDS = [(name, TEXT) for name in (
    "stock_code", "product_name", "industry", "security_type", "stock_abnormal_code", "reference_price",
    "upper_limit_price", "lower_limit_price", "non_10_denomination", "abnormal_recommendation_note",
    "special_abnormal_security_note", "day_trading_note", "exempt_short_selling_note",
    "exempt_borrowing_short_selling_note", "matching_cycle_seconds", "foreign_stock_identifier",
    "trading_unit", "trading_currency_code")]


def python_record(name, fields):
    """A plain Python record class whose constructor reads a field list, one
    written-out assignment per field (what a hand-written class would do)."""
    lines = [f"def __init__(self, data):"]
    for position, (field, conv) in enumerate(fields):
        value = f"data[{position}]" if conv == TEXT else f"{conv}(data[{position}])"
        lines.append(f"    self.{field} = {value}")
    namespace = {}
    exec("\n".join(lines), namespace)
    return type(name, (), {"__init__": namespace["__init__"], "__slots__": [f for f, _ in fields]})


PY_TICK = python_record("TickData", TICK_FIELDS)
PY_BASE = python_record("BaseData", BASE_FIELDS)


def python_dispatch(client):
    """The receiving side in plain Python: header unpacked, body decoded as
    Big5, records split at "|", fields at 0x01, built and handed on."""
    push_table = {"1": (PY_BASE, "on_base_data"), "6": (PY_TICK, "on_tick_data")}

    def on_message(message):
        struct.unpack("c9s9s9s18s1s1s2s", message[:50])
        for record in message[50:-1].decode("big5").split("|"):
            fields = record.split("\x01")
            if len(fields) < 2:
                continue
            entry = push_table.get(fields[0])
            if entry is None:
                continue
            callback = getattr(client, entry[1])
            if callback is not None:
                callback(entry[0](fields[1:]))
    return on_message


def python_reader(sock, on_message):
    read_frames(sock, on_message, (0xA7, 0xA8))


# ---- the measurement ------------------------------------------------------------------


ITEMS_PER_FRAME = (1, 5, 20)


def frames_of(kind, items):
    """A push frame of `items` records of `kind`, and the callback slot they go to."""
    if kind == "trades":
        return sec.push_frame(*[(6, sec.sample_fields(6, "2330"))] * items), "on_tick_data"
    # Securities of their own (code, name, reference and limit prices), the
    # rest of their fields alike, as a day's basic data comes.
    records = []
    for item in range(items):
        fields = sec.sample_fields(1, str(2330 + item))
        fields[1] = BASE_NAMES[item % len(BASE_NAMES)]
        reference = 580.0 + item
        fields[5:8] = [f"{reference:.2f}", f"{reference * 1.1:.2f}", f"{reference * 0.9:.2f}"]
        records.append((1, fields))
    return sec.push_frame(*records), "on_base_data"


BASE_NAMES = ("台灣積體電路製造", "聯華電子", "鴻海精密", "台達電子", "聯發科技", "中華電信", "國泰金控",
              "富邦金控", "台灣大哥大", "統一企業", "大立光電", "日月光投控", "中租控股", "玉山金控",
              "兆豐金控", "台塑化", "南亞塑膠", "華碩電腦", "廣達電腦", "長榮海運")


def time_native(service, frame, items, slot, index):
    counter = Counter(RECORDS)
    client = Eqtape()
    client._usersettings = types.SimpleNamespace(
        userid="bench", intervalSeconds=60, auth_eqtape=True, eqtape_default_serverip="127.0.0.1",
        eqtape_default_serverport=service.port, eqtape_server_list={}, ca_password=None,
        technical_analysis_token=None)
    setattr(client, slot, counter)
    client.start()
    peer = service.wait_connection(index)
    peer.wait_frames(1, head=sec.HEAD_CONNECTING)
    receiver = client._wirelink.receive_thread
    cpu, started = thread_cpu_seconds(receiver), time.perf_counter()
    peer.send_raw(frame * (RECORDS // items))
    if not counter.done.wait(300):
        raise RuntimeError(f"only {counter.count} records arrived")
    seconds, cpu = time.perf_counter() - started, thread_cpu_seconds(receiver) - cpu
    client.close()
    return seconds, cpu


def time_python(service, frame, items, slot, index):
    counter = Counter(RECORDS)
    holder = types.SimpleNamespace(on_base_data=None, on_tick_data=None)
    setattr(holder, slot, counter)
    sock = socket.create_connection(service.address)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = threading.Thread(target=python_reader, args=(sock, python_dispatch(holder)), daemon=True)
    reader.start()
    peer = service.wait_connection(index)
    cpu, started = thread_cpu_seconds(reader), time.perf_counter()
    peer.send_raw(frame * (RECORDS // items))
    if not counter.done.wait(300):
        raise RuntimeError(f"only {counter.count} records arrived")
    seconds, cpu = time.perf_counter() - started, thread_cpu_seconds(reader) - cpu
    sock.shutdown(socket.SHUT_RDWR)
    reader.join()
    sock.close()
    return seconds, cpu


def loopback(workdir):
    print(f"pushed records over loopback into a counting callback, {RECORDS:,} per run, best of {RUNS}")
    with SecuritiesService() as service:
        index = 0
        for kind, items in [(kind, items) for kind in ("trades", "basic data") for items in ITEMS_PER_FRAME]:
            frame, slot = frames_of(kind, items)
            best = {"native": (float("inf"), float("inf")), "python": (float("inf"), float("inf"))}
            for _ in range(RUNS):
                for name, run in (("native", time_native), ("python", time_python)):
                    index += 1
                    seconds, cpu = run(service, frame, items, slot, index)
                    best[name] = (min(best[name][0], seconds), min(best[name][1], cpu))
            (native, native_cpu), (python, python_cpu) = best["native"], best["python"]
            print(f"  {kind:<11} {items:2} per frame ({len(frame)}-byte frames)   records/s"
                  "      CPU per record (receiving thread)")
            print(f"    Eqtape (native)      {RECORDS / native:12,.0f}      {native_cpu / RECORDS * 1e6:6.2f} us")
            print(f"    pure Python          {RECORDS / python:12,.0f}      {python_cpu / RECORDS * 1e6:6.2f} us")
            print(f"    ratio                {python / native:12.1f} x    {python_cpu / native_cpu:6.1f} x")


def dispatch_only():
    records = RECORDS // 2
    print(f"dispatch alone (frames handed over in this thread), {records:,} records, best of {RUNS}")
    for kind, items in [(kind, items) for kind in ("trades", "basic data") for items in ITEMS_PER_FRAME]:
        frame, slot = frames_of(kind, items)
        count = records // items
        client = Eqtape()
        setattr(client, slot, lambda record: None)
        holder = types.SimpleNamespace(on_base_data=None, on_tick_data=None)
        setattr(holder, slot, lambda record: None)
        native_handler, python_handler = client._wirelink_on_message, python_dispatch(holder)
        best = {}
        for _ in range(RUNS):  # alternating, so both meet the same machine load
            for name, handler in (("native", native_handler), ("python", python_handler)):
                started = time.thread_time()
                for _ in range(count):
                    handler(frame)
                best[name] = min(best.get(name, float("inf")), time.thread_time() - started)
        print(f"  {kind:<11} {items:2} per frame   native {records / best['native']:12,.0f} records/s"
              f"   python {records / best['python']:12,.0f} records/s"
              f"   ratio {best['python'] / best['native']:.1f} x   (per CPU second of this thread)")


if __name__ == "__main__":
    import tempfile
    with tempfile.TemporaryDirectory(prefix="eqtape-bench-") as workdir:
        os.chdir(workdir)  # the client's log lands in ./logs
        try:
            loopback(workdir)
            dispatch_only()
        finally:
            os.chdir("/")
