"""What the order benchmarks share: the simulated broker in a process of its
own, the timing of order() calls unsigned and signed beside one signature,
the order-to-on_reply round trip, and the report against the goals.

Each benchmark gives its order service (with the moment each answer is
written noted in `answered`), how the web API and service are set up for its
user, its order object and the text a signature is timed over.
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
from broker.webapi import WebApi
from velmora.core.sign import Sign
from velmora.velmora import Velmora

CALLS = 3000
ROUND_TRIPS = 2000
SIGNID = "A123456789"
CERT_PASSWORD = "bench-cert-password"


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
                conn.send(None)
            elif command == "answered":
                conn.send(list(service.answered))
            elif command == "requests":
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
    signed_ok = all(s == "ok" for s in signatures[-(CALLS // 3):])

    tell("hold", False)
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
