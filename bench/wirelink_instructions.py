"""Wirelink: machine instructions a received frame costs, counted by
callgrind, from the socket into a counting Python callback.

Wall-clock figures (wirelink_bench.py) move with the load of a shared
machine; an instruction count does not, so a change of a few dozen
instructions a frame shows up. The link is run twice under callgrind, with
a short and a long stream of the same frames; the difference of the two
counts divided by the difference of the frame counts is what one more frame
costs, with start-up and shut-down cancelled out. Every thread of the
process is counted (the receive thread does the work; the others sleep).

Run: PYTHONPATH=<build>/pkg:tests python3 bench/wirelink_instructions.py [--functions N]
(valgrind needed; not part of `make bench`, which measures time). With
--functions, the N functions whose cost grew most with the stream are
listed, in instructions a frame.
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile

FEW, MANY = 2_000, 62_000
BODY = b"TXFA4\x01" + b"20231103\x01" + b"17250.0\x01" * 6  # as in wirelink_bench.py


def pusher(count):
    """Child process (not counted): accepts one connection, sends `count`
    frames at once, waits until the reader hangs up."""
    from broker.tcp import quote_frame
    from velmora.core.wirelink import QuoteSpec

    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    sock.sendall(quote_frame(QuoteSpec.HEAD_REAL, BODY) * count)
    sock.recv(1)
    sock.close()


def measured(count):
    """Runs under callgrind: a link receives `count` frames into a Counter."""
    from velmora.core.wirelink import QuoteSpec, Wirelink
    from pushbench import Counter

    child = subprocess.Popen([sys.executable, __file__, "--push", str(count)], stdout=subprocess.PIPE, text=True)
    port = int(child.stdout.readline())
    counter = Counter(count)
    link = Wirelink("127.0.0.1", port, None, {QuoteSpec.HEAD_REAL, QuoteSpec.HEAD_QUERY},
                    alive_interval=float("inf"), on_message=counter)
    link.connect()
    arrived = counter.done.wait(600)
    link.close()
    child.wait(60)
    if not arrived:
        raise SystemExit(f"only {counter.count} of {count} frames arrived")


def interpreter():
    """The interpreter's own binary: valgrind cannot see through a pyenv shim."""
    return os.path.realpath(sys.executable)


def callgrind(count, directory):
    """Total instructions of one measured run, and the file callgrind wrote."""
    out = os.path.join(directory, f"callgrind.{count}")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                    interpreter(), __file__, "--measure", str(count)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as data:
        for line in data:
            if line.startswith("totals:") or line.startswith("summary:"):
                return int(line.split()[1]), out
    raise SystemExit(f"no total in {out}")


LINE = re.compile(r"^\s*([\d,]+)\s+\([^)]*\)\s+(.*)$")


def functions(out):
    """Exclusive instructions per function of one run."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", out],
                          check=True, capture_output=True, text=True).stdout
    costs = {}
    for line in text.splitlines():
        match = LINE.match(line)
        if match:
            costs[match.group(2)] = int(match.group(1).replace(",", ""))
    return costs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--functions", type=int, default=0)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        few, few_out = callgrind(FEW, directory)
        many, many_out = callgrind(MANY, directory)
        frames = MANY - FEW
        print(f"Wirelink, frames of {len(BODY) + 51} bytes into a counting callback "
              f"(callgrind, {MANY:,} against {FEW:,} frames)")
        print(f"  instructions a frame     {(many - few) / frames:12,.0f}")
        if options.functions:
            before, after = functions(few_out), functions(many_out)
            grown = {name: (after.get(name, 0) - before.get(name, 0)) / frames for name in after}
            for name, cost in sorted(grown.items(), key=lambda item: -item[1])[:options.functions]:
                print(f"  {cost:10,.1f}  {name}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--push"]:
        pusher(int(sys.argv[2]))
    elif sys.argv[1:2] == ["--measure"]:
        measured(int(sys.argv[2]))
    else:
        main()
