"""The broker's web API, simulated: a threaded HTTP or HTTPS server on 127.0.0.1.

Plain Python, independent of the package's native code. One `WebServer` per
test (or per fixture); it listens on a port the OS chooses, answers each
request from a route registry, records every request it received, and can be
told per test to answer slowly, with another status, with a body that is not
JSON, gzip-compressed or with a redirect.

Public API (stable; other broker modules build on it)
-----------------------------------------------------

``WebServer(tls=None, keep_alive=True, idle_timeout=None)``
    ``tls`` is a ``TestCA`` (the server presents a certificate that CA issued
    for 127.0.0.1 and localhost) or None for plain HTTP. ``start()`` /
    ``stop()``, or use it as a context manager. After start:
    ``url`` ("http://127.0.0.1:PORT" or "https://..."), ``host``, ``port``.
    ``stop()`` also releases every reply that a ``delay`` switch is holding
    and closes every connection still open.

Connections: HTTP/1.1 keep-alive, as web servers do: a connection stays
open for further requests unless the client asks to close it or
``keep_alive`` is False (then every reply carries "Connection: close").
``idle_timeout`` (seconds) makes the server close a kept connection that
has been idle that long, without notice. ``server.connections`` counts the
connections accepted so far, ``server.open_connections`` those open now;
``server.wait_for_open(count, timeout=5.0)`` waits until exactly ``count``
are open.

Routes: ``server.route(method, path, handler)``, or as a decorator
``@server.route("POST", "/login")``. ``method`` is an upper-case HTTP method or
"*" for any; ``path`` is matched exactly against the request's path without its
query string. A later registration of the same (method, path) replaces the
earlier one; ``server.unroute(method, path)`` removes one. The handler is called
on the server's thread with a ``Request`` and returns one of:

* a ``Reply(status=200, body=b"", headers=None)``;
* a tuple ``(status, headers, body)`` (headers: dict or list of pairs, or None);
* a ``dict`` or ``list`` (sent as JSON with status 200);
* ``bytes`` or ``str`` (sent as-is with status 200).

A body that is a dict or a list is JSON-encoded (UTF-8, non-ASCII kept) with
Content-Type "application/json; charset=utf-8"; ``str`` is UTF-8 encoded. A
handler that raises gives status 500 with the traceback as body. Unknown routes
give 404 "not found". By default ``HEAD /`` answers 200 (the reachability test).

``Request`` (what a handler receives and what ``server.requests`` records):
``method``, ``target`` (path plus query as sent), ``path``, ``query`` (dict of
lists, blanks kept), ``raw_query``, ``headers`` (list of (name, value) pairs in
the order sent), ``body`` (bytes), ``scheme`` ("http"/"https"), ``time``
(``time.monotonic()`` on arrival); helpers ``header(name, default=None)``
(case-insensitive, first match), ``has_header(name)``, ``text`` (body as
UTF-8), ``json()``, ``form()`` (body parsed as an url-encoded form, dict of
lists, blanks kept).

Records: ``server.requests`` (a copy, oldest first), ``server.requests_to(path,
method=None)``, ``server.wait_for_requests(count, timeout=5.0)`` (True once at
least ``count`` were received), ``server.clear()``. A request is recorded
before it is answered, so one whose reply a client gave up waiting for is still
in the record.

Per-test switches: ``server.switch(path=None, method=None, *, delay=0.0,
status=None, body=None, headers=None, gzip=False, redirect=None,
redirect_status=302, drop=False, header_lines=None, times=None, trickle=0.0)`` returns a
``Switch`` (``.remove()``). The newest switch matching a request
(``path``/``method`` None match all) applies: ``delay`` waits that many
seconds before answering; ``drop`` closes the connection without any
answer; ``redirect`` answers ``redirect_status`` with that Location (absolute
URL or a path) instead of calling the route; otherwise the route's reply is
taken and ``status``, ``body`` and ``headers`` (added/replaced) override it;
``gzip`` compresses the body and sets Content-Encoding "gzip";
``header_lines`` (a list of str) are written into the header block as they
are, odd or not, after the other headers; ``trickle`` sends the whole reply
(status line, headers and body) one byte at a time, that many seconds
apart, and then closes the connection. ``times`` limits how many requests
a switch applies to. ``server.clear_switches()`` drops all.

The broker's routes live in one module per area, each registering on a
``WebServer``: login.py (login and certificate check), catalogues.py,
history.py (order history), bars.py (historical bars), gathered by
webapi.py's ``WebApi``; accounts.py (the account service "/WS_GetJson",
``AccountService``) stands on its own.

TLS: ``TestCA(directory)`` makes a CA key and certificate at test time (with
the ``cryptography`` package) and a server certificate for 127.0.0.1 and
localhost; ``ca_path`` is the CA certificate's PEM file to trust,
``server_context()`` the server-side ``ssl.SSLContext``.
"""

from __future__ import annotations

import datetime as _dt
import gzip as _gzip
import http.server
import ipaddress
import json
import os
import socket
import socketserver
import ssl
import threading
import time
import traceback
import urllib.parse
from dataclasses import dataclass, field

__all__ = ["WebServer", "Request", "Reply", "Switch", "TestCA"]


# --------------------------------------------------------------------------
# Requests and replies


@dataclass
class Request:
    method: str
    target: str
    path: str
    raw_query: str
    query: dict
    headers: list
    body: bytes
    scheme: str
    time: float = field(default_factory=time.monotonic)

    def header(self, name, default=None):
        lower = name.lower()
        for key, value in self.headers:
            if key.lower() == lower:
                return value
        return default

    def has_header(self, name):
        return self.header(name) is not None

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body)

    def form(self):
        return urllib.parse.parse_qs(self.body.decode("ascii"), keep_blank_values=True,
                                     strict_parsing=bool(self.body))


@dataclass
class Reply:
    status: int = 200
    body: object = b""
    headers: object = None


def _as_reply(result):
    if isinstance(result, Reply):
        return result
    if isinstance(result, tuple):
        status, headers, body = result
        return Reply(status=status, body=body, headers=headers)
    return Reply(status=200, body=result)


def _header_pairs(headers):
    if headers is None:
        return []
    if isinstance(headers, dict):
        return list(headers.items())
    return list(headers)


def _encode_body(body, pairs):
    """Body bytes plus a default Content-Type for the kind of body."""
    if isinstance(body, (dict, list)):
        data = json.dumps(body, ensure_ascii=False).encode("utf-8")
        kind = "application/json; charset=utf-8"
    elif isinstance(body, str):
        data = body.encode("utf-8")
        kind = "text/plain; charset=utf-8"
    elif body is None:
        data, kind = b"", None
    else:
        data, kind = bytes(body), "application/octet-stream"
    if kind and not any(k.lower() == "content-type" for k, _ in pairs):
        pairs.append(("Content-Type", kind))
    return data


def _replace_headers(pairs, extra):
    for name, value in _header_pairs(extra):
        pairs[:] = [(k, v) for k, v in pairs if k.lower() != name.lower()]
        pairs.append((name, value))


# --------------------------------------------------------------------------
# Per-test switches


@dataclass
class Switch:
    path: object = None
    method: object = None
    delay: float = 0.0
    status: object = None
    body: object = None
    headers: object = None
    gzip: bool = False
    redirect: object = None
    redirect_status: int = 302
    drop: bool = False
    header_lines: object = None
    times: object = None
    trickle: float = 0.0
    used: int = 0
    _owner: object = None

    def matches(self, request):
        if self.path is not None and self.path != request.path:
            return False
        if self.method is not None and self.method != request.method:
            return False
        return self.times is None or self.used < self.times

    def remove(self):
        if self._owner is not None:
            self._owner._drop_switch(self)


# --------------------------------------------------------------------------
# The server


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "SimBroker/1.0"

    def setup(self):
        # A kept connection idle this long is closed without notice.
        self.timeout = self.server.owner.idle_timeout
        super().setup()

    def log_message(self, format, *args):  # keep test output quiet
        pass

    def _serve(self):
        owner = self.server.owner
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urllib.parse.urlsplit(self.path)
        request = Request(
            method=self.command, target=self.path, path=parts.path, raw_query=parts.query,
            query=urllib.parse.parse_qs(parts.query, keep_blank_values=True),
            headers=list(self.headers.items()), body=body, scheme=owner.scheme)
        owner._record(request)
        status, pairs, data, lines, trickle = owner._answer(request)
        if status is None:  # dropped, or stopped while delaying: no answer
            self.close_connection = True
            return
        self.send_response(status)
        for name, value in pairs:
            self.send_header(name, value)
        # No body, and so no length, after 1xx, 204 and 304.
        bodiless = status < 200 or status in (204, 304)
        if not bodiless:
            self.send_header("Content-Length", str(len(data)))
        if not owner.keep_alive:
            self.send_header("Connection", "close")
        for line in lines:
            self._headers_buffer.append(line.encode("latin-1") + b"\r\n")
        # Head and body leave in one write, as web servers send them.
        self._headers_buffer.append(b"\r\n")
        if self.command != "HEAD" and not bodiless:
            self._headers_buffer.append(data)
        if trickle:
            self._trickle(b"".join(self._headers_buffer), trickle)
            self._headers_buffer = []
        else:
            self.flush_headers()

    def _trickle(self, reply, interval):
        """Writes `reply` a byte at a time, `interval` seconds apart, until the
        server stops or the client goes away; the connection then closes."""
        self.close_connection = True
        for byte in reply:
            if self.server.owner._stopping.wait(interval):
                return
            try:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
            except OSError:
                return

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _serve


class _ThreadingServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, owner, context):
        self.owner = owner
        self.context = context
        super().__init__(("127.0.0.1", 0), _Handler)

    def finish_request(self, request, client_address):
        # A second descriptor of the connection lets stop() end it while its
        # thread waits for the next request.
        watch = request.dup()
        self.owner._opened(watch)
        try:
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            # The TLS handshake runs on the request's own thread, so a client
            # that stalls or refuses the certificate holds up nobody else.
            if self.context is not None:
                request.settimeout(5.0)
                request = self.context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            finally:
                self.owner._closed(watch)

    def handle_error(self, request, client_address):
        pass  # a client that went away is no failure of the server


class WebServer:
    def __init__(self, tls=None, keep_alive=True, idle_timeout=None):
        self.tls = tls
        self.keep_alive = keep_alive
        self.idle_timeout = idle_timeout
        self.scheme = "https" if tls is not None else "http"
        self.connections = 0
        self._open = set()
        self._lock = threading.Condition()
        self._routes = {}
        self._switches = []
        self._requests = []
        self._stopping = threading.Event()
        self._server = None
        self._thread = None
        self.route("HEAD", "/", lambda request: Reply(200))

    # life cycle -----------------------------------------------------------

    def start(self):
        self._stopping.clear()
        context = self.tls.server_context() if self.tls is not None else None
        self._server = _ThreadingServer(self, context)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join(5)
            self._server = None
        with self._lock:
            for watch in self._open:
                try:
                    watch.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self._lock.wait_for(lambda: not self._open, 5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def host(self):
        return "127.0.0.1"

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        return f"{self.scheme}://{self.host}:{self.port}"

    # connections ----------------------------------------------------------

    @property
    def open_connections(self):
        with self._lock:
            return len(self._open)

    def wait_for_open(self, count, timeout=5.0):
        with self._lock:
            return self._lock.wait_for(lambda: len(self._open) == count, timeout)

    def _opened(self, watch):
        with self._lock:
            self.connections += 1
            self._open.add(watch)
            self._lock.notify_all()

    def _closed(self, watch):
        with self._lock:
            self._open.discard(watch)
            watch.close()
            self._lock.notify_all()

    # routes ---------------------------------------------------------------

    def route(self, method, path, handler=None):
        if handler is None:
            def decorate(function):
                self.route(method, path, function)
                return function
            return decorate
        with self._lock:
            self._routes[(method.upper(), path)] = handler
        return handler

    def unroute(self, method, path):
        with self._lock:
            self._routes.pop((method.upper(), path), None)

    # switches -------------------------------------------------------------

    def switch(self, path=None, method=None, **settings):
        item = Switch(path=path, method=method, **settings)
        item._owner = self
        with self._lock:
            self._switches.append(item)
        return item

    def _drop_switch(self, item):
        with self._lock:
            self._switches = [s for s in self._switches if s is not item]

    def clear_switches(self):
        with self._lock:
            self._switches = []

    # records --------------------------------------------------------------

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def requests_to(self, path, method=None):
        return [r for r in self.requests
                if r.path == path and (method is None or r.method == method)]

    def wait_for_requests(self, count, timeout=5.0):
        with self._lock:
            return self._lock.wait_for(lambda: len(self._requests) >= count, timeout)

    def clear(self):
        with self._lock:
            self._requests = []

    def _record(self, request):
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()

    # answering ------------------------------------------------------------

    def _answer(self, request):
        with self._lock:
            active = next((s for s in reversed(self._switches) if s.matches(request)), None)
            if active is not None:
                active.used += 1
            handler = self._routes.get((request.method, request.path)) or \
                self._routes.get(("*", request.path))
        lines = list(active.header_lines or ()) if active is not None else []
        trickle = active.trickle if active is not None else 0.0
        if active is not None and active.delay:
            if self._stopping.wait(active.delay):
                return None, [], b"", [], 0.0
        if active is not None and active.drop:
            return None, [], b"", [], 0.0
        if active is not None and active.redirect is not None:
            return active.redirect_status, [("Location", active.redirect)], b"", lines, trickle
        if handler is None:
            reply = Reply(404, "not found")
        else:
            try:
                reply = _as_reply(handler(request))
            except Exception:
                reply = Reply(500, traceback.format_exc())
        status = reply.status
        pairs = _header_pairs(reply.headers)
        body = reply.body
        if active is not None:
            if active.status is not None:
                status = active.status
            if active.body is not None:
                body = active.body
        data = _encode_body(body, pairs)
        if active is not None:
            _replace_headers(pairs, active.headers)
            if active.gzip:
                data = _gzip.compress(data)
                _replace_headers(pairs, {"Content-Encoding": "gzip"})
        return status, pairs, data, lines, trickle


# --------------------------------------------------------------------------
# A certificate authority made at test time


class TestCA:
    __test__ = False  # not a pytest test class

    def __init__(self, directory, hosts=("127.0.0.1", "localhost")):
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

        now = _dt.datetime.now(_dt.timezone.utc)
        start, end = now - _dt.timedelta(days=1), now + _dt.timedelta(days=7)

        ca_key = ec.generate_private_key(ec.SECP256R1())
        ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Simulated Broker Test CA")])
        ca_cert = (
            x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
            .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False,
                                         key_encipherment=False, data_encipherment=False,
                                         key_agreement=False, key_cert_sign=True,
                                         crl_sign=True, encipher_only=False,
                                         decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))

        names = []
        for host in hosts:
            try:
                names.append(x509.IPAddress(ipaddress.ip_address(host)))
            except ValueError:
                names.append(x509.DNSName(host))
        key = ec.generate_private_key(ec.SECP256R1())
        cert = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, hosts[0])]))
            .issuer_name(ca_name).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.SubjectAlternativeName(names), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]),
                           critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))

        os.makedirs(directory, exist_ok=True)
        pem = serialization.Encoding.PEM
        self.ca_path = os.path.join(str(directory), "test-ca.pem")
        self.cert_path = os.path.join(str(directory), "server-cert.pem")
        self.key_path = os.path.join(str(directory), "server-key.pem")
        with open(self.ca_path, "wb") as out:
            out.write(ca_cert.public_bytes(pem))
        with open(self.cert_path, "wb") as out:
            out.write(cert.public_bytes(pem))
        with open(self.key_path, "wb") as out:
            out.write(key.private_bytes(pem, serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption()))

    def server_context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert_path, self.key_path)
        return context
