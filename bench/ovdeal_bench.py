"""What a foreign order costs the script, and how soon its report is back.

Against the simulated broker on loopback (web API, order service; in a
process of its own, as a real broker is), logged in
through the facade with a throwaway RSA-2048 certificate:
  - order() call time, unsigned (checkmode "0") and signed (checkmode "1"),
    with the order service recording requests without answering, so nothing
    else competes for the interpreter;
  - one RSA-2048 signature through the signing module (Sign().sign, the key
    kept for the session), the floor a signed order cannot go below;
  - the round trip from calling order() to on_reply receiving the order's
    acknowledgement (taken inside on_reply), one order at a time.
Goals: unsigned median <= 50 us; signed median within 1.5x of one signature
plus the unsigned median; round trip median < 200 us.
"""
import contextlib
import multiprocessing
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import certs  # noqa: E402
from broker.order import OrderService  # noqa: E402
from broker.web import WebServer  # noqa: E402
from broker.webapi import WebApi  # noqa: E402
from velmora.core.sign import Sign  # noqa: E402
from velmora.trade.ovrecs import FOrderObject  # noqa: E402
from velmora.velmora import Velmora  # noqa: E402

CALLS = 3000
ROUND_TRIPS = 2000
SIGNID = "A123456789"
CERT_PASSWORD = "bench-cert-password"


def order_object():
    return FOrderObject(actno="1234567", subactno="", exchange="CME", symbol="ES",
                        maturitymonthyear="202512", putorcall="F", strikeprice="", side1="", bs="B",
                        ordertype="L", price=6000.25, orderqty=1, ordercondition="R", opencloseflag="",
                        note="bench")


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


def broker(conn, workdir):
    """The simulated broker in a process of its own, as a real one would be:
    in the benchmark's process its threads would compete for the interpreter."""
    certificate = certs.user_pkcs12(workdir, SIGNID, password=CERT_PASSWORD)

    class TimedService(OrderService):
        """Notes when each answer left, to split the round trip."""
        answered = []

        def _answer_foreign(self, connection, seq, values):
            answered = self.answered

            class Stamped:  # the moment the report is written, not after
                def send_raw(self, data):
                    answered.append(time.perf_counter_ns())
                    connection.send_raw(data)
            super()._answer_foreign(Stamped(), seq, values)

    with WebServer() as server, TimedService() as service:
        api = WebApi(server)
        api.order_book = service
        api.set_service("ovdeal", *service.address)
        api.add_user("bench", "bench-password", signid=SIGNID, certificate=certificate.cert,
                     checkmode="1", ovdeal_limit_counts=10**9, auth_hmdeal=False)
        service.certificates["bench"] = certificate.cert  # foreign orders: by the login id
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


def main():
    workdir = tempfile.mkdtemp(prefix="ovdeal-bench-")
    os.chdir(workdir)
    context = multiprocessing.get_context("spawn")
    ours, theirs = context.Pipe()
    child = context.Process(target=broker, args=(theirs, workdir), daemon=True)
    child.start()
    url, cert_path = ours.recv()

    def tell(command, value=None):
        ours.send((command, value))
        return ours.recv()

    quiet = open(os.devnull, "w")  # the limiter prints a trace line per request
    facade = Velmora()
    result = facade.login(url, "bench", "bench-password", cert_path, CERT_PASSWORD)
    assert result.ok, result
    client = facade.ovdeal
    while not client._wirelink.connected:
        time.sleep(0.01)
    time.sleep(0.2)
    settings = client._usersettings
    obj = order_object()
    rows = {}

    tell("hold", True)
    with contextlib.redirect_stdout(quiet):
        settings.checkmode = "0"
        time_calls(lambda: client.order(obj), 200)
        rows["order() unsigned"] = time_calls(lambda: client.order(obj), CALLS)
        settings.checkmode = "1"
        time_calls(lambda: client.order(obj), 50)
        rows["order() signed"] = time_calls(lambda: client.order(obj), CALLS // 3)
    text = "0  1 F000000 1234567  CME ES 202512 F   " * 4
    signer = Sign()
    rows["one signature, Sign().sign"] = time_calls(
        lambda: signer.sign(SIGNID, text, cert_path, CERT_PASSWORD), 500)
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
    rows["order() -> on_reply order report"] = micro(samples)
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
    trip = rows["order() -> on_reply order report"][0]
    print(f"\nsigned orders verified by the order service: {signed_ok}")
    print(f"unsigned median {unsigned:.1f} us (goal <= 50): {'met' if unsigned <= 50 else 'MISSED'}")
    bound = 1.5 * (signature + unsigned)
    print(f"signed median {signed:.1f} us, bound 1.5 x ({signature:.1f} + {unsigned:.1f}) = {bound:.1f} us: "
          f"{'met' if signed <= bound else 'MISSED'}")
    print(f"round trip median {trip:.1f} us (goal < 200): {'met' if trip < 200 else 'MISSED'}")


if __name__ == "__main__":
    main()
