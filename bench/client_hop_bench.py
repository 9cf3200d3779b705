"""What a pushed frame costs between the link and a client's handler.

Per frame, measured natively in one run (tests/native/probeclient):
  - floor: calling an empty Python callback from native code;
  - hop into Python: a new bytes object handed to a Python function (what a
    pure-Python handler pays);
  - hop into a native client: a new bytes object handed to a client's bound
    native method (`_wirelink_on_message`), i.e. the pybind11 dispatch;
  - the client's own work for comparison: building one domestic trade record
    with the native record maker (what a market-data client does per item).
If the hop into a native client cost more than the client's own work, the link
would need a native road to native handlers.
"""
import time

from probeclient import Probe, time_floor, time_hop
from velmora.quote import hmrecs

COUNT = 500_000
ROUNDS = 5
FRAME = b"#" + b" " * 47 + b"\x00\x40" + b"x" * 64 + b"\n"


def best(run):
    return min(run() for _ in range(ROUNDS))


def main():
    probe = Probe()
    trade = [b"TXFA4", b"093015123456", b"17500", b"1", b"1234", b"10", b"12", b"093015",
             b"17500", b"1"]
    fields = len([1 for _ in trade])

    def own_work():
        start = time.perf_counter()
        hmrecs._native_record("DTickDataTrade", trade, count=COUNT)
        return time.perf_counter() - start

    rows = {
        "floor: empty callback, no argument": best(lambda: time_floor(lambda: None, COUNT)),
        "hop into Python (bytes + function)": best(lambda: time_hop(lambda m: None, FRAME, COUNT)),
        "hop into native client (bytes + bound method)": best(lambda: time_hop(probe._sink, FRAME, COUNT)),
        f"client's own work: one trade record ({fields} fields)": best(own_work),
    }
    print(f"ns per frame, best of {ROUNDS} runs of {COUNT:,}")
    for label, seconds in rows.items():
        print(f"  {label:52s} {seconds / COUNT * 1e9:8.0f}")


if __name__ == "__main__":
    main()
