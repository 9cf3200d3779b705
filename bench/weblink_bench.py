"""Weblink against requests, side by side in one run.

1. CPU per request on a keep-alive server, over HTTPS (the system CA bundle
   plus the simulated broker's test CA, as a script trusting a real broker's
   public certificate would load it) and over plain HTTP: a JSON POST whose
   reply text is read, as the login and the catalogue loaders do. Weblink
   beside a `requests.Session` (kept connections) and one-shot `requests.post`
   calls (a new connection each). The server runs in a child process, so the
   CPU counted is the client's alone.
2. Memory: the peak growth of a fresh process that posts once for a large
   JSON reply (gzip-compressed on the wire, as the broker sends catalogues)
   and reads its text, then parses it, through Weblink and through requests.

Run: make bench (or PYTHONPATH=<build>/pkg python3 bench/weblink_bench.py);
BENCH_REQUESTS sets the requests per client (2000). requests is a development dependency only (requirements-dev.txt).
"""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

REQUESTS = int(os.environ.get("BENCH_REQUESTS", 2000))
ONE_SHOT_REQUESTS = 100  # each pays a full connection (and handshake): fewer suffice
PAYLOAD = {"userid": "A123456789", "kind": "TXF", "month": "202406"}
REPLY = {"Status": "0", "rows": [{"symbol": "TXFF4", "price": "17250.0", "name": "臺指期"}] * 4}
LARGE_ROWS = 100_000


# --------------------------------------------------------------------------
# The server, in a child process


def large_json():
    """A contract catalogue of LARGE_ROWS rows, as JSON bytes."""
    row = {"symbol": "TXFF4", "name": "臺指期", "kind": "F", "exchange": "TAIFEX",
           "strike": "", "month": "202406", "tick": "1", "value": "200", "status": "1"}
    return json.dumps([dict(row, n=i) for i in range(LARGE_ROWS)]).encode()


def serve(ca_dir):
    import gzip

    from broker.web import Reply, TestCA, WebServer

    large = gzip.compress(large_json(), 1)
    servers = [WebServer(tls=TestCA(ca_dir)), WebServer()]
    for server in servers:
        server.route("POST", "/api/query", lambda request: REPLY)
        server.route("POST", "/api/large", lambda request: Reply(200, large, {
            "Content-Encoding": "gzip", "Content-Type": "application/json; charset=utf-8"}))
        server.start()
    print(" ".join(server.url for server in servers), flush=True)
    sys.stdin.read()  # until the parent closes its end
    for server in servers:
        server.stop()


# --------------------------------------------------------------------------
# CPU per request


def cpu_per_request(send, count=REQUESTS):
    """Client CPU milliseconds per request, after one warming request."""
    send()
    started = time.process_time()
    for _ in range(count):
        send()
    return (time.process_time() - started) * 1000 / count


def weblink_sender(base):
    from velmora.core.weblink import Weblink

    link = Weblink(base, "/api")

    def send():
        result = link.post("/query", PAYLOAD)
        assert result.ok and json.loads(result.data.text) == REPLY, result

    return send


def session_sender(base):
    import requests

    session = requests.Session()
    headers = {"Content-Type": "application/json", "Accept-Encoding": "gzip"}

    def send():
        reply = session.post(base + "/api/query", data=json.dumps(PAYLOAD), headers=headers, timeout=30)
        assert reply.status_code == 200 and json.loads(reply.text) == REPLY

    return send


def one_shot_sender(base):
    import requests

    headers = {"Content-Type": "application/json", "Accept-Encoding": "gzip"}

    def send():
        reply = requests.post(base + "/api/query", data=json.dumps(PAYLOAD), headers=headers, timeout=30)
        assert reply.status_code == 200 and json.loads(reply.text) == REPLY

    return send


# --------------------------------------------------------------------------
# Memory of one large reply, each client in a fresh process


def rss_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def load_large(client, base):
    """Prints the peak growth (KiB) once the reply text is in hand, then once
    it is parsed as well."""
    def peak():
        # The high-water mark of this process image: unlike ru_maxrss it does
        # not carry over the parent's peak across fork and exec.
        with open("/proc/self/status") as status:
            line = next(line for line in status if line.startswith("VmHWM:"))
        return int(line.split()[1])

    # A small request first: what loading the client and its CA store costs
    # is not the reply's.
    if client == "weblink":
        from velmora.core.weblink import Weblink

        link = Weblink(base, "/api")
        assert link.post("/query", PAYLOAD).ok
        before = rss_kib()
        text = link.post("/large", "").data.text
    else:
        import requests

        assert requests.post(base + "/api/query", data=json.dumps(PAYLOAD), timeout=30).ok
        before = rss_kib()
        text = requests.post(base + "/api/large", data='""', timeout=30,
                             headers={"Content-Type": "application/json"}).text
    with_text = peak() - before
    rows = json.loads(text)
    assert len(rows) == LARGE_ROWS
    print(with_text, peak() - before)


def peak_growth_mib(client, base, env):
    out = subprocess.run([sys.executable, __file__, "--large", client, base], env=env,
                         check=True, capture_output=True, text=True).stdout
    return [int(kib) / 1024 for kib in out.split()]


# --------------------------------------------------------------------------


def main():
    import requests

    with tempfile.TemporaryDirectory() as scratch:
        server = subprocess.Popen([sys.executable, __file__, "--serve", scratch],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            https_url, http_url = server.stdout.readline().split()
            bundle = os.path.join(scratch, "bundle.pem")
            with open(ssl.get_default_verify_paths().cafile, "rb") as system, \
                    open(os.path.join(scratch, "test-ca.pem"), "rb") as test_ca, \
                    open(bundle, "wb") as out:
                out.write(system.read() + b"\n" + test_ca.read())
            os.environ["SSL_CERT_FILE"] = os.environ["REQUESTS_CA_BUNDLE"] = bundle

            print(f"JSON POST, reply text read; client CPU per request, mean of {REQUESTS} "
                  f"({ONE_SHOT_REQUESTS} one-shot); requests {requests.__version__}")
            for name, base in (("HTTPS (system CAs + test CA)", https_url), ("plain HTTP", http_url)):
                native = cpu_per_request(weblink_sender(base))
                session = cpu_per_request(session_sender(base))
                one_shot = cpu_per_request(one_shot_sender(base), ONE_SHOT_REQUESTS)
                print(f"  {name}")
                print(f"    Weblink                {native:8.3f} ms")
                print(f"    requests.Session       {session:8.3f} ms   ({session / native:.1f}x Weblink)")
                print(f"    requests.post          {one_shot:8.3f} ms   ({one_shot / native:.1f}x Weblink)")

            print(f"one {LARGE_ROWS:,}-row JSON reply ({len(large_json()) / 2**20:.1f} MiB; gzip on "
                  "the wire) in a fresh process: peak memory growth once its text is read, "
                  "and once it is parsed too")
            env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
            for name, base in (("HTTPS", https_url), ("plain HTTP", http_url)):
                text, parsed = peak_growth_mib("weblink", base, env)
                text_reference, parsed_reference = peak_growth_mib("requests", base, env)
                print(f"  {name:10}  Weblink {text:6.1f} / {parsed:6.1f} MiB"
                      f"   requests {text_reference:6.1f} / {parsed_reference:6.1f} MiB")
        finally:
            server.stdin.close()
            server.wait(10)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--serve"]:
        serve(sys.argv[2])
    elif sys.argv[1:2] == ["--large"]:
        load_large(sys.argv[2], sys.argv[3])
    else:
        main()
