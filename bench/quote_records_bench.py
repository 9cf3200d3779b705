"""Quote records built from one item's field list, records per second.

The largest records: the securities trade with five bid and ask levels
(`TickData`, 27 fields, Python int()/float()) and the foreign ten-level bid
(`FTickDataBid`, 7 contract fields and 20 from the part, Common's parsers).
Each is built three ways from the same fields:
  - the record's Python constructor, as a script or a Python client would;
  - the native maker that the market-data clients use (from the field bytes
    cut out of a frame, no Python call per record), through the records
    module's private test hook;
  - a plain Python data class with a hand-written __init__ doing the same
    conversions, the reference a pure-Python package would have.
"""
import dataclasses
import time

from velmora.core.common import Common
from velmora.quote import eqrecs, ovrecs

ROUNDS = 5


def best_rate(build, count):
    """Records per second of the fastest of ROUNDS runs of `count` builds."""
    best = float("inf")
    for _ in range(ROUNDS):
        start = time.perf_counter()
        build(count)
        best = min(best, time.perf_counter() - start)
    return count / best


def repeat(build, *args):
    """Builds `n` records one after the other, keeping none (as a client hands each on)."""
    def run(n):
        for _ in range(n):
            build(*args)
    return run


def python_dataclass(name, assignments, extra_params=""):
    """A @dataclass whose __init__ runs the given `self.f = expr` lines."""
    fields = "\n".join(f"    {target}: object" for target, _ in assignments)
    body = "\n".join(f"        self.{target} = {expr}" for target, expr in assignments)
    source = (f"@dataclass\nclass {name}:\n{fields}\n"
              f"    def __init__(self, {extra_params}data: list):\n{body}\n")
    scope = {"dataclass": dataclasses.dataclass, "Common": Common}
    exec(source, scope)
    return scope[name]


def tick_data_case():
    fields = ["2330", "093015123456", " ", "0", "123456", "1085.5", "12"]
    for k in range(1, 6):
        fields += [f"{1085 - k}.0", str(100 * k)]
    for k in range(1, 6):
        fields += [f"{1085 + k}.0", str(200 * k)]
    conversions = ["", "", "", "", "int", "float", "int"] + ["float", "int"] * 10
    names = [f.name for f in dataclasses.fields(eqrecs.TickData)]
    reference = python_dataclass("PyTickData", [
        (name, f"{conv}(data[{i}])" if conv else f"data[{i}]")
        for i, (name, conv) in enumerate(zip(names, conversions))])
    wire = [f.encode("big5") for f in fields]
    return ("TickData", fields, reference,
            repeat(eqrecs.TickData, fields),
            lambda n: eqrecs._native_record("TickData", wire, count=n),
            repeat(reference, fields))


def bid_case():
    contract_fields = ["CME", "ES", "202512", "0", "F", "100", "1"]
    contract = ovrecs.FContract(*contract_fields)
    part = ["P2"] + [str(v) for k in range(1, 11) for v in (f"{6000 - k}.25", 10 * k)]
    assignments = [(n, f"contract.{n}") for n in ("exchage", "symbol", "ym", "cp", "strike")]
    assignments += [(n, f"Common.parse_float(contract.{n})")
                    for n in ("display_denominator", "display_multiply")]
    for k in range(1, 11):
        assignments += [(f"BidDOM{k}Price", f"Common.parse_float(data[{2 * k - 1}])"),
                        (f"BidDOM{k}Volume", f"Common.parse_number(data[{2 * k}])")]
    reference = python_dataclass("PyFTickDataBid", assignments, "contract, ")
    wire = [f.encode() for f in part]
    wire_contract = [f.encode() for f in contract_fields]
    return ("FTickDataBid", part, reference,
            repeat(ovrecs.FTickDataBid, contract, part),
            lambda n: ovrecs._native_record("FTickDataBid", wire, wire_contract, count=n),
            repeat(reference, contract, part))


def main():
    count = 100_000
    print(f"records per second, best of {ROUNDS} runs of {count:,}")
    for name, _, _, constructor, native, reference in (tick_data_case(), bid_case()):
        rates = {"Python constructor": best_rate(constructor, count),
                 "native maker (client road)": best_rate(native, count),
                 "plain Python data class": best_rate(reference, count)}
        base = rates["plain Python data class"]
        print(f"{name}:")
        for label, rate in rates.items():
            print(f"  {label:28s} {rate:12,.0f}/s  {rate / base:5.2f}x the Python data class")


if __name__ == "__main__":
    main()
