"""What the order benchmarks share: the simulated broker in a process of its
own, the timing of order() calls unsigned and signed beside one signature,
the order-to-on_reply round trip, and the report against the goals.

Each benchmark gives its order service (QuickAnswers over the simulated
one), how the web API and service are set up for its user, its order object
and the text a signature is timed over.
"""
import contextlib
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
from velmora.core.sign import Sign
from velmora.velmora import Velmora

CALLS = 3000
ROUND_TRIPS = 2000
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
    with the frame the service wrote for the first such request, under the
    request's own sequence number: the round trip then measures the client,
    not the simulated service's bookkeeping in Python (a real service answers
    in a few microseconds). Every acknowledgement names the order of that
    first one; the client's work per acknowledgement is the same. The moment
    each answer is written is noted in `answered`.
    """

    quick = False
    answered = []
    _template = None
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
        if self.quick and self._template is not None and frame[20:23] in (b"200", b"210"):
            head, tail = self._template
            answer = head + frame[10:20] + tail
            self.answered.append(time.perf_counter_ns())
            connection.send_raw(answer)
            return
        if not self.quick or frame[20:23] not in (b"200", b"210"):
            return super().take_message(connection, frame)
        template = self

        class Kept:  # the first answer, kept as the template: body plain, seq cut out
            def send_raw(self, data):
                if template._template is None:
                    plain = rotate_body(data, left=False) if data[33:34] == b"1" else bytes(data)
                    plain = plain[:33] + b"0" + plain[34:]
                    template._template = (plain[:10], plain[20:])
                template.answered.append(time.perf_counter_ns())
                connection.send_raw(data)
        return super().take_message(Kept(), frame)


def micro(samples):
    samples = sorted(samples)
    return (statistics.median(samples) / 1000, samples[int(len(samples) * 0.9)] / 1000)


def time_calls(call, count):
    samples = []
    for _ in range(count):
        start = time.perf_counter_ns()
        call()
        samples.append(time.perf_counter_ns() - start)
    return micro(samples)


def broker(conn, workdir, service_class, configure):
    """The simulated broker in a process of its own, as a real one would be:
    in the benchmark's process its threads would compete for the interpreter."""
    certificate = certs.user_pkcs12(workdir, SIGNID, password=CERT_PASSWORD)
    with WebServer() as server, service_class() as service:
        api = WebApi(server)
        api.order_book = service
        configure(api, service, certificate)
        conn.send((api.url, certificate.path))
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
            elif command == "answered":
                conn.send(list(service.answered))
            elif command == "requests":
                service.take_held()
                service.wait_requests(value, timeout=60)
                conn.send([r.signature for r in service.requests])
            else:
                conn.send(None)
                return


def run(*, client_name, service_class, configure, order_object, signed_text, reply_label):
    """Measures the facade's `client_name` client and prints the figures.

    service_class and configure run in the broker's process, so they must be
    defined at module level of the benchmark."""
    workdir = tempfile.mkdtemp(prefix=f"{client_name}-bench-")
    os.chdir(workdir)
    context = multiprocessing.get_context("spawn")
    ours, theirs = context.Pipe()
    child = context.Process(target=broker, args=(theirs, workdir, service_class, configure), daemon=True)
    child.start()
    url, cert_path = ours.recv()

    def tell(command, value=None):
        ours.send((command, value))
        return ours.recv()

    quiet = open(os.devnull, "w")  # the limiter prints a trace line per request
    facade = Velmora()
    result = facade.login(url, "bench", "bench-password", cert_path, CERT_PASSWORD)
    assert result.ok, result
    client = getattr(facade, client_name)
    while not client._wirelink.connected:
        time.sleep(0.01)
    time.sleep(0.2)
    settings = client._usersettings
    obj = order_object
    rows = {}

    tell("hold", True)
    with contextlib.redirect_stdout(quiet):
        settings.checkmode = "0"
        time_calls(lambda: client.order(obj), 200)
        rows["order() unsigned"] = time_calls(lambda: client.order(obj), CALLS)
        settings.checkmode = "1"
        time_calls(lambda: client.order(obj), 50)
        rows["order() signed"] = time_calls(lambda: client.order(obj), CALLS // 3)
    signer = Sign()
    rows["one signature, Sign().sign"] = time_calls(
        lambda: signer.sign(SIGNID, signed_text, cert_path, CERT_PASSWORD), 500)
    signatures = tell("requests", CALLS + CALLS // 3 + 250)
    signed_ok = signatures.count("ok") == CALLS // 3 + 50 and all(s in ("ok", "unsigned") for s in signatures)

    tell("hold", False)
    tell("quick", True)
    settings.checkmode = "0"
    arrived = threading.Event()
    stamp = [0]

    def on_reply(record):
        stamp[0] = time.perf_counter_ns()
        arrived.set()
    client.on_reply = on_reply
    samples, arrivals = [], []
    with contextlib.redirect_stdout(quiet):
        for i in range(ROUND_TRIPS + 100):
            arrived.clear()
            start = time.perf_counter_ns()
            client.order(obj)
            if not arrived.wait(5):
                raise SystemExit("no acknowledgement")
            if i >= 100:
                samples.append(stamp[0] - start)
                arrivals.append(stamp[0])
    answered = tell("answered")[-len(arrivals):]
    rows[reply_label] = micro(samples)
    # The same clock in both processes: the part after the simulated broker
    # wrote its answer is the client's receive path (link, dispatch, order
    # logic, on_reply); the rest is order() and the simulated broker.
    rows["  of it: broker's answer written -> on_reply"] = micro(
        [got - sent for got, sent in zip(arrivals, answered)])
    facade.logout()
    tell("stop")
    child.join(5)

    print(f"{'':48} {'median us':>10} {'p90 us':>10}")
    for name, (median, p90) in rows.items():
        print(f"{name:48} {median:10.1f} {p90:10.1f}")
    unsigned = rows["order() unsigned"][0]
    signature = rows["one signature, Sign().sign"][0]
    signed = rows["order() signed"][0]
    trip = rows[reply_label][0]
    print(f"\nsigned orders verified by the order service: {signed_ok}")
    print(f"unsigned median {unsigned:.1f} us (goal <= 50): {'met' if unsigned <= 50 else 'MISSED'}")
    bound = 1.5 * (signature + unsigned)
    print(f"signed median {signed:.1f} us, bound 1.5 x ({signature:.1f} + {unsigned:.1f}) = {bound:.1f} us: "
          f"{'met' if signed <= bound else 'MISSED'}")
    print(f"round trip median {trip:.1f} us (goal < 200): {'met' if trip < 200 else 'MISSED'}")
