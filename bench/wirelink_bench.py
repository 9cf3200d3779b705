"""Wirelink: frames per second from the broker into an on_message callback,
beside a pure-Python reader doing the same framing; push latency while
another Python thread keeps the interpreter busy, beside the same reader; and
the CPU time an idle link costs per minute.

Run: make bench (or PYTHONPATH=<build>/pkg:tests python3 bench/wirelink_bench.py).
"""

import random
import socket
import subprocess
import sys
import threading
import time

from broker.tcp import FUTURES, TcpService, quote_frame
from pushbench import Counter, read_frames, thread_cpu_seconds, timed
from velmora.core.wirelink import QuoteSpec, Wirelink

FRAMES = 400_000
ROUNDS = 5
BODY = b"TXFA4\x01" + b"20231103\x01" + b"17250.0\x01" * 6  # a typical market-data body
IDLE_SECONDS = 5.0
PUSHES = 3000
PUSH_GAP = 0.001  # mean seconds between pushes (random, so no rhythm meets the GIL's)


def python_reader(sock, callback, accepthead):
    """The same framing in plain Python: heartbeat heads skipped, wanted
    heads handed to the callback one whole frame each."""
    read_frames(sock, callback, {head[0] for head in accepthead} - {0x13, 0xA3})


def push_and_time(service, counter, stream, connection_index):
    peer = service.wait_connection(connection_index)
    return timed(peer, counter, stream, timeout=120, unit="frames")


def native_run(service, stream, heads, connection_index):
    counter = Counter(FRAMES)
    link = Wirelink("127.0.0.1", service.port, QuoteSpec.alive("API"), heads, on_message=counter)
    link.connect()
    seconds = push_and_time(service, counter, stream, connection_index)
    link.close()
    return seconds


def python_run(service, stream, heads, connection_index):
    counter = Counter(FRAMES)
    sock = socket.create_connection(service.address)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = threading.Thread(target=python_reader, args=(sock, counter, heads), daemon=True)
    reader.start()
    seconds = push_and_time(service, counter, stream, connection_index)
    sock.shutdown(socket.SHUT_RDWR)
    reader.join()
    sock.close()
    return seconds


def throughput():
    """The link and the pure-Python reader fed the same stream alternately,
    ROUNDS times each, each run on a connection of its own (the machine may
    be shared: alternating keeps the two under the same load); the best run
    of each counts."""
    frame = quote_frame(QuoteSpec.HEAD_REAL, BODY)
    stream = frame * FRAMES
    heads = {QuoteSpec.HEAD_REAL, QuoteSpec.HEAD_QUERY}
    native, python = [], []
    with TcpService(FUTURES) as service:
        for round_ in range(ROUNDS):
            native.append(native_run(service, stream, heads, 2 * round_ + 1))
            python.append(python_run(service, stream, heads, 2 * round_ + 2))
    native_seconds, python_seconds = min(native), min(python)

    print(f"frames of {len(frame)} bytes, {FRAMES} each run, counting callback, "
          f"best of {ROUNDS} alternating runs")
    print(f"  Wirelink (native)        {FRAMES / native_seconds:12,.0f} frames/s")
    print(f"  pure-Python reader       {FRAMES / python_seconds:12,.0f} frames/s")
    print(f"  ratio                    {python_seconds / native_seconds:12.1f} x")


# ---- push latency under a busy interpreter ---------------------------------


def pusher(count, gap):
    """Child process: accepts one connection, then pushes `count` frames at
    random gaps, each carrying its send time (CLOCK_MONOTONIC, the same clock
    in every process of the machine)."""
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    time.sleep(0.2)  # the reader is up and the busy thread running
    due = time.monotonic()
    for _ in range(count):
        due += random.expovariate(1 / gap)
        pause = due - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        sock.sendall(quote_frame(QuoteSpec.HEAD_REAL, b"%020d" % time.monotonic_ns()))
    sock.recv(1)  # until the reader hangs up
    sock.close()


class Latencies:
    """The callback both readers feed: the delay of each frame since its push."""

    def __init__(self, expected):
        self.expected = expected
        self.delays = []
        self.done = threading.Event()

    def __call__(self, frame):
        self.delays.append(time.monotonic_ns() - int(frame[50:70]))
        if len(self.delays) == self.expected:
            self.done.set()

    def percentiles(self):
        ordered = sorted(self.delays)
        return [ordered[int(len(ordered) * share)] / 1e6 for share in (0.5, 0.99)]


def busy_interpreter(stop):
    """Another Python thread that never waits: pure bytecode."""
    while not stop.is_set():
        sum(i * i for i in range(200))


def one_latency_run(native, busy):
    child = subprocess.Popen([sys.executable, __file__, "--push", str(PUSHES), str(PUSH_GAP)],
                             stdout=subprocess.PIPE, text=True)
    port = int(child.stdout.readline())
    stop = threading.Event()
    worker = threading.Thread(target=busy_interpreter, args=(stop,))
    if busy:
        worker.start()
    latencies = Latencies(PUSHES)
    heads = {QuoteSpec.HEAD_REAL}
    try:
        if native:
            link = Wirelink("127.0.0.1", port, None, heads, on_message=latencies)
            link.connect()
            arrived = latencies.done.wait(60)
            link.close()
        else:
            sock = socket.create_connection(("127.0.0.1", port))
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            reader = threading.Thread(target=python_reader, args=(sock, latencies, heads))
            reader.start()
            arrived = latencies.done.wait(60)
            sock.shutdown(socket.SHUT_RDWR)
            reader.join()
            sock.close()
    finally:
        stop.set()
        if busy:
            worker.join()
        child.wait(10)
    if not arrived:
        raise RuntimeError(f"only {len(latencies.delays)} of {PUSHES} pushes arrived")
    return latencies.percentiles()


def push_latency():
    print(f"push latency, {PUSHES} pushes at random gaps of {PUSH_GAP * 1000:g} ms on average "
          f"(switch interval {sys.getswitchinterval() * 1000:g} ms)")
    for busy in (True, False):
        native = one_latency_run(True, busy)
        reference = one_latency_run(False, busy)
        label = "one busy Python thread" if busy else "idle interpreter"
        print(f"  {label}")
        print(f"    Wirelink (native)      p50 {native[0]:7.3f} ms   p99 {native[1]:7.3f} ms")
        print(f"    pure-Python reader     p50 {reference[0]:7.3f} ms   p99 {reference[1]:7.3f} ms")


def idle_cost():
    with TcpService(FUTURES) as service:
        connected = threading.Event()
        link = Wirelink("127.0.0.1", service.port, QuoteSpec.alive("API"), {QuoteSpec.HEAD_REAL},
                        on_connected=lambda message: connected.set())
        link.connect()
        connected.wait(5)
        reader = link.receive_thread
        process_before, reader_before = time.process_time(), thread_cpu_seconds(reader)
        time.sleep(IDLE_SECONDS)
        process_used = time.process_time() - process_before
        reader_used = thread_cpu_seconds(reader) - reader_before
        link.close()

    # What a 1 ms polling reader costs over the same time, for contrast.
    with TcpService(FUTURES) as service:
        sock = socket.create_connection(service.address)
        sock.setblocking(False)
        stop = threading.Event()

        def polling_reader():
            while not stop.is_set():
                try:
                    sock.recv(1024)
                except BlockingIOError:
                    time.sleep(0.001)

        poller = threading.Thread(target=polling_reader)
        poller.start()
        time.sleep(0.2)
        poll_before = thread_cpu_seconds(poller)
        time.sleep(IDLE_SECONDS)
        poll_used = thread_cpu_seconds(poller) - poll_before
        stop.set()
        poller.join()
        sock.close()

    scale = 60.0 / IDLE_SECONDS
    print(f"idle link, measured over {IDLE_SECONDS:.0f} s, scaled to one minute")
    print(f"  Wirelink receive thread  {reader_used * scale * 1000:12.3f} ms CPU per minute")
    print(f"  whole process            {process_used * scale * 1000:12.3f} ms CPU per minute")
    print(f"  1 ms polling reader      {poll_used * scale * 1000:12.1f} ms CPU per minute (for contrast)")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--push"]:
        pusher(int(sys.argv[2]), float(sys.argv[3]))
    else:
        throughput()
        push_latency()
        idle_cost()
