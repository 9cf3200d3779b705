"""What the order benchmarks share: the simulated broker in a process of its
own, the timing of order() calls unsigned and signed beside one signature,
the order-to-on_reply round trip, and the report against the goals.

Our client is timed beside a pure-Python one written to be fast (pyorder*.py)
in the same run, against the same service and the same sinks (the limiters'
traces to /dev/null), in rounds: unsigned order() with the send floor (the
bare sendall of a frame of the order's size) beside them, and the receive
side (the service's answer written -> on_reply). Within a round the
contenders take turns in short blocks, so that each round's medians are
taken under the same load on a shared machine (a block after a block is
still a hot loop; a whole round's calls one contender after another let
the machine's load change between them). Before timing, one order through
each must give the same frame bytes, log lines and pending record.

Each benchmark gives its order service (QuickAnswers over the simulated
one), how the web API and service are set up for its user, its order object
and the text a signature is timed over.
"""
import ast
import contextlib
import dataclasses
import multiprocessing
import os
import statistics
import tempfile
import threading
import time

import certs
from broker.web import WebServer
from broker.order import rotate_body
from broker.webapi import WebApi
from velmora.core import logger
from velmora.core.sign import Sign
from velmora.velmora import Velmora

ROUNDS = 5
WARM_UP = 200
CALLS_PER_ROUND = 600
CALL_BLOCK = 50
SIGNED_CALLS = 1000
TRIPS_PER_ROUND = 400
TRIP_BLOCK = 40
FLOOR_SPACING_NS = 60_000
SIGNID = "A123456789"
CERT_PASSWORD = "bench-cert-password"


class QuickAnswers:
    """Mixed into the simulated order service of a benchmark.

    While `defer_held()` is in force and `hold` is on, requests are only kept;
    `take_held()` then records them (and checks their signatures) as the
    simulated service does. The client's order() calls are timed meanwhile,
    and the simulated service, in Python on the same machine, would
    otherwise take the processor time that a real one spends elsewhere.

    While `quick` is off, requests are answered by the simulated service as
    in the tests. While it is on, a new-order request is acknowledged at once
    with the frame the service wrote for the first such request of that
    connection, under the request's own sequence number: the round trip then
    measures the client, not the simulated service's bookkeeping in Python (a
    real service answers in a few microseconds). Every acknowledgement names
    the order of that first one; the client's work per acknowledgement is the
    same. The moment each answer is written is noted in `answered`.
    """

    quick = False
    answered = []
    _templates = {}  # connection -> (head, tail) of its first answer
    _held = None

    _held_lock = threading.Lock()

    def defer_held(self):
        with self._held_lock:
            self._held = []

    def take_held(self):
        with self._held_lock:  # what arrives from now on is taken as it comes
            held, self._held = self._held or [], None
            for connection, frame in held:
                super().take_message(connection, frame)

    def take_message(self, connection, frame):
        if self.hold and self._held is not None:
            with self._held_lock:
                if self._held is not None:
                    self._held.append((connection, frame))
                    return
        template = self._templates.get(connection)
        if self.quick and template is not None and frame[20:23] in (b"200", b"210"):
            head, tail = template
            answer = head + frame[10:20] + tail
            self.answered.append(time.perf_counter_ns())
            connection.send_raw(answer)
            return
        if not self.quick or frame[20:23] not in (b"200", b"210"):
            return super().take_message(connection, frame)
        service = self

        class Kept:  # the first answer, kept as the template: body plain, seq cut out
            def send_raw(self, data):
                if connection not in service._templates:
                    plain = rotate_body(data, left=False) if data[33:34] == b"1" else bytes(data)
                    plain = plain[:33] + b"0" + plain[34:]
                    service._templates[connection] = (plain[:10], plain[20:])
                service.answered.append(time.perf_counter_ns())
                connection.send_raw(data)
        return super().take_message(Kept(), frame)


def micro(samples):
    samples = sorted(samples)
    return (statistics.median(samples) / 1000, samples[int(len(samples) * 0.9)] / 1000)


def call_samples(call, count, gap_ns=0):
    """`count` call times in ns; `gap_ns`: a busy pause after each, untimed."""
    samples = []
    for _ in range(count):
        start = time.perf_counter_ns()
        call()
        end = time.perf_counter_ns()
        samples.append(end - start)
        while gap_ns and time.perf_counter_ns() - end < gap_ns:
            pass
    return samples


def time_calls(call, count, gap_ns=0):
    """(median, p90) of `count` calls in us."""
    return micro(call_samples(call, count, gap_ns))


def in_turns(contenders, round_number, total, block, measure):
    """One round: each contender measured `total` times, the contenders
    taking turns in blocks of `block` (their order turning with the round).
    {name: samples}."""
    names = list(contenders)
    names = names[round_number % len(names):] + names[:round_number % len(names)]
    samples = {name: [] for name in names}
    for _ in range(total // block):
        for name in names:
            samples[name].extend(measure(contenders[name], block))
    return samples


def broker(conn, workdir, service_class, configure):
    """The simulated broker in a process of its own, as a real one would be:
    in the benchmark's process its threads would compete for the interpreter."""
    certificate = certs.user_pkcs12(workdir, SIGNID, password=CERT_PASSWORD)
    with WebServer() as server, service_class() as service:
        api = WebApi(server)
        api.order_book = service
        configure(api, service, certificate)
        conn.send((api.url, certificate.path, service.address))
        while True:
            command, value = conn.recv()
            if command == "hold":
                service.hold = value
                if value:
                    service.defer_held()
                conn.send(None)
            elif command == "quick":
                service.quick = value
                conn.send(None)
            elif command == "answered":  # the last `value` moments, or all
                conn.send(list(service.answered[-value:] if value else service.answered))
            elif command == "requests":
                service.take_held()
                service.wait_requests(value, timeout=60)
                conn.send([r.signature for r in service.requests])
            elif command == "request_frames":
                # The order requests of these sequence numbers as received: seq -> frame.
                conn.send(request_frames(service, value))
            else:
                conn.send(None)
                return


def request_frames(service, seqs, timeout=5.0):
    wanted = {seq.encode() for seq in seqs}
    deadline = time.monotonic() + timeout
    while True:
        found = {f[10:20].strip().decode(): f for connection in service.connections
                 for f in connection.frames if f[20:23] in (b"200", b"210") and f[10:20].strip() in wanted}
        if len(found) == len(wanted) or time.monotonic() > deadline:
            return found
        time.sleep(0.01)


def median_of_rounds(rounds):
    """(median of the rounds' medians, their p90s' median) in us."""
    return (statistics.median(m for m, _ in rounds), statistics.median(p for _, p in rounds))


def log_lines(path, flush):
    flush()
    with open(path, encoding="utf-8") as file:
        return [line.rstrip("\n").split("] ", 1)[1] for line in file]


def check_reference(tell, client, reference, order_object, our_log, flush_ours):
    """One order through each client: the frames the service received must be
    the same bytes (header time and sequence number aside), the log lines the
    same text (a secret in the note masked in both), the pending records
    equal (their times aside)."""
    probe = dataclasses.replace(order_object, note=f"check {CERT_PASSWORD}")
    ours = client.order(probe)
    theirs = reference.order(probe)
    assert ours.issend and theirs.issend, (ours, theirs)
    assert (ours.errorcode, ours.errormsg, ours.note) == (theirs.errorcode, theirs.errormsg, theirs.note)
    assert ours.seq != theirs.seq  # each connection has its own sequence prefix
    frames = tell("request_frames", [ours.seq, theirs.seq])
    ours_frame, theirs_frame = frames[ours.seq], frames[theirs.seq]
    assert ours_frame[:1] + ours_frame[20:] == theirs_frame[:1] + theirs_frame[20:], (ours_frame, theirs_frame)

    def order_lines(path, flush, seq):
        lines = log_lines(path, flush)
        begin = [line for line in lines if line.startswith("order ") and line.endswith(" begin")][-1]
        sent = [line for line in lines if line.startswith(f"order -seq {seq} data ")][-1]
        frame = ast.literal_eval(sent.split(" data ", 1)[1])
        return begin, frame[:1] + frame[20:]

    ours_lines = order_lines(our_log, flush_ours, ours.seq)
    theirs_lines = order_lines(reference.logger.path, reference.logger.flush, theirs.seq)
    assert ours_lines == theirs_lines, (ours_lines, theirs_lines)
    assert CERT_PASSWORD not in ours_lines[0] and "******" in ours_lines[0], ours_lines[0]

    def pending(record):
        values = dataclasses.asdict(record)
        for varying in ("seq", "ordertime", "mdate", "tradedate"):
            values.pop(varying)
        return values
    assert pending(client._replylogic._SeqData[ours.seq]) == pending(
        reference._replylogic._SeqData[theirs.seq])
    return ours_frame


def check_reply_lines(our_log, flush_ours, reference, varying):
    """The last report's log line of each client: the same text but for the
    fields that name each client's own order (`varying`, by position)."""
    def last_reply(path, flush):
        line = [line for line in log_lines(path, flush) if line.startswith("wirelink_on_message -function ")][-1]
        head, fields = line.split(" reply ", 1)
        fields = ast.literal_eval(fields)
        return head, [value for i, value in enumerate(fields) if i not in varying]
    ours = last_reply(our_log, flush_ours)
    theirs = last_reply(reference.logger.path, reference.logger.flush)
    assert ours == theirs, (ours, theirs)


def _bare_receive(client, message):
    """The receive floor's handler: the answer goes to on_reply as it is."""
    if message[0] == 0x02:
        client.confirm_connection(message)
    elif message[0] == 0x30 and message[20:23] in (b"300", b"310"):  # a report of either client
        on_reply = client.on_reply
        if on_reply is not None:
            on_reply(message)


def round_trips(tell, client, obj, count):
    """(order() -> on_reply samples, service answered -> on_reply samples), ns."""
    arrived = threading.Event()
    stamp = [0]

    def on_reply(record):
        stamp[0] = time.perf_counter_ns()
        arrived.set()
    client.on_reply = on_reply
    samples, arrivals = [], []
    for _ in range(count):
        arrived.clear()
        start = time.perf_counter_ns()
        client.order(obj)
        if not arrived.wait(5):
            raise SystemExit("no acknowledgement")
        samples.append(stamp[0] - start)
        arrivals.append(stamp[0])
    client.on_reply = None
    answered = tell("answered", len(arrivals))
    return samples, [got - sent for got, sent in zip(arrivals, answered)]


def run(*, client_name, service_class, configure, order_object, signed_text, reply_label, reference,
        reply_varying):
    """Measures the facade's `client_name` client beside `reference` (the
    pure-Python client's class) and prints the figures.

    service_class and configure run in the broker's process, so they must be
    defined at module level of the benchmark."""
    workdir = tempfile.mkdtemp(prefix=f"{client_name}-bench-")
    os.chdir(workdir)
    context = multiprocessing.get_context("spawn")
    ours, theirs = context.Pipe()
    child = context.Process(target=broker, args=(theirs, workdir, service_class, configure), daemon=True)
    child.start()
    url, cert_path, address = ours.recv()

    def tell(command, value=None):
        ours.send((command, value))
        return ours.recv()

    quiet = open(os.devnull, "w")  # the limiters print a trace line per request
    facade = Velmora()
    result = facade.login(url, "bench", "bench-password", cert_path, CERT_PASSWORD)
    assert result.ok, result
    client = getattr(facade, client_name)
    while not client._wirelink.connected:
        time.sleep(0.01)
    settings = client._usersettings
    python = reference(settings, address)
    python.start(os.path.join(workdir, "logs"))
    if not python.confirmed.wait(5):
        raise SystemExit("the pure-Python client's connection was not confirmed")
    # The receive floor: the reference's link handing each answer straight
    # to on_reply (no decoding, no record): what any client's receive side
    # costs before its own work.
    bare = type("BareReceiver", (reference,), {"_wirelink_on_message": _bare_receive})(settings, address)
    bare.start(os.path.join(workdir, "bare-logs"))
    if not bare.confirmed.wait(5):
        raise SystemExit("the bare receiver's connection was not confirmed")
    time.sleep(0.2)
    our_log = os.path.join(workdir, "logs", f"{client_name}.txt")
    obj = order_object
    rows = {}
    calls = 0

    tell("hold", True)
    with contextlib.redirect_stdout(quiet):
        settings.checkmode = "0"
        order_frame = check_reference(tell, client, python, obj, our_log, logger.flush)
        calls += 2
        # The send floor: a frame of the order's size written to the same
        # service on the same kind of connection (its function code is one
        # the service ignores), spaced as orders are (back to back, the
        # kernel's loopback work would fall outside the timed calls).
        floor_frame = order_frame[:20] + b"FLR" + order_frame[23:]
        floor_socket = python._wirelink.socket
        contenders = {  # name: (call, pause after each)
            "ours": (lambda: client.order(obj), 0),
            "python": (lambda: python.order(obj), 0),
            "floor": (lambda: floor_socket.sendall(floor_frame), FLOOR_SPACING_NS),
        }
        order_rounds = {name: [] for name in contenders}
        for call, gap in contenders.values():
            time_calls(call, WARM_UP, gap)
        calls += 2 * WARM_UP
        for round_number in range(ROUNDS):
            samples = in_turns(contenders, round_number, CALLS_PER_ROUND, CALL_BLOCK,
                               lambda contender, count: call_samples(contender[0], count, contender[1]))
            for name, taken in samples.items():
                order_rounds[name].append(micro(taken))
            calls += 2 * CALLS_PER_ROUND
        settings.checkmode = "1"
        time_calls(lambda: client.order(obj), 50)
        rows["order() signed"] = time_calls(lambda: client.order(obj), SIGNED_CALLS)
        calls += 50 + SIGNED_CALLS
    signer = Sign()
    rows["one signature, Sign().sign"] = time_calls(
        lambda: signer.sign(SIGNID, signed_text, cert_path, CERT_PASSWORD), 500)
    signatures = tell("requests", calls)
    signed_ok = signatures.count("ok") == SIGNED_CALLS + 50 and all(s in ("ok", "unsigned") for s in signatures)

    tell("hold", False)
    tell("quick", True)
    settings.checkmode = "0"
    trip_rounds = {"ours": [], "python": [], "floor": []}
    receive_rounds = {"ours": [], "python": [], "floor": []}
    clients = {"ours": client, "python": python, "floor": bare}
    with contextlib.redirect_stdout(quiet):
        for name, each in clients.items():
            round_trips(tell, each, obj, WARM_UP)
        check_reply_lines(our_log, logger.flush, python, reply_varying)
        for round_number in range(ROUNDS):
            samples = in_turns(clients, round_number, TRIPS_PER_ROUND, TRIP_BLOCK,
                               lambda each, count: [round_trips(tell, each, obj, count)])
            for name, blocks in samples.items():
                trip_rounds[name].append(micro([t for trips, _ in blocks for t in trips]))
                receive_rounds[name].append(micro([r for _, receives in blocks for r in receives]))
    facade.logout()
    python.close()
    bare.close()
    tell("stop")
    child.join(5)

    floor = median_of_rounds(order_rounds["floor"])
    table = {
        "order() unsigned, ours": median_of_rounds(order_rounds["ours"]),
        "order() unsigned, pure Python": median_of_rounds(order_rounds["python"]),
        "  send floor: sendall of the frame": floor,
        **rows,
        f"{reply_label}, ours": median_of_rounds(trip_rounds["ours"]),
        f"{reply_label}, pure Python": median_of_rounds(trip_rounds["python"]),
        "service answered -> on_reply, ours": median_of_rounds(receive_rounds["ours"]),
        "service answered -> on_reply, pure Python": median_of_rounds(receive_rounds["python"]),
        "  receive floor: answer handed to on_reply": median_of_rounds(receive_rounds["floor"]),
    }
    print(f"frames, log lines and pending records of the two clients checked equal; "
          f"{ROUNDS} rounds, medians of the rounds' medians")
    print(f"{'':48} {'median us':>10} {'p90 us':>10}")
    for name, (median, p90) in table.items():
        print(f"{name:48} {median:10.1f} {p90:10.1f}")
    print("per round (median us):")
    for label, rounds in (("order() ours", order_rounds["ours"]), ("order() python", order_rounds["python"]),
                          ("send floor", order_rounds["floor"]),
                          ("receive ours", receive_rounds["ours"]),
                          ("receive python", receive_rounds["python"]),
                          ("receive floor", receive_rounds["floor"])):
        print(f"  {label:16} " + " ".join(f"{median:7.1f}" for median, _ in rounds))

    unsigned = table["order() unsigned, ours"][0]
    reference_unsigned = table["order() unsigned, pure Python"][0]
    receive = table["service answered -> on_reply, ours"][0]
    reference_receive = table["service answered -> on_reply, pure Python"][0]
    signature = rows["one signature, Sign().sign"][0]
    signed = rows["order() signed"][0]
    order_ratio = unsigned / reference_unsigned
    print(f"\nsigned orders verified by the order service: {signed_ok}")
    print(f"order() unsigned: ours / pure Python = {order_ratio:.2f} (goal <= {1 / 1.5:.2f}, then 0.50): "
          f"{'met' if order_ratio <= 1 / 1.5 else 'MISSED'}{', 1/2 met' if order_ratio <= 0.5 else ''}")
    print(f"  without the send floor: {(unsigned - floor[0]) / (reference_unsigned - floor[0]):.2f}")
    receive_ratio = receive / reference_receive
    print(f"receive side: ours / pure Python = {receive_ratio:.2f} (goal <= 0.60): "
          f"{'met' if receive_ratio <= 0.6 else 'MISSED'}")
    print(f"unsigned median {unsigned:.1f} us (goal <= 50): {'met' if unsigned <= 50 else 'MISSED'}")
    bound = 1.5 * (signature + unsigned)
    print(f"signed median {signed:.1f} us, bound 1.5 x ({signature:.1f} + {unsigned:.1f}) = {bound:.1f} us: "
          f"{'met' if signed <= bound else 'MISSED'}")
    trip = table[f"{reply_label}, ours"][0]
    print(f"round trip median {trip:.1f} us (goal < 200): {'met' if trip < 200 else 'MISSED'}")
