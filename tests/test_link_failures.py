"""A link survives what its callbacks throw at it, and ends cleanly at exit.

An exception outside Exception (SystemExit) raised by a callback on a link
thread is never lost and never leaves the link reporting `connected` with no
reader: the connection is dropped, the exception reaches on_error (or the
interpreter's unraisable hook when there is none) and the link reconnects.
"""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

from events import Events
from broker.tcp import quote_frame
from velmora.core.wirelink import QuoteSpec, Wirelink

HEAD_REAL = QuoteSpec.HEAD_REAL
FAST = {"alive_interval": 5.0, "reconnect_interval": 0.1}


@pytest.fixture
def service(futures_service):
    return futures_service


def test_systemexit_from_a_pushed_frame_handler_reconnects(service):
    events = Events()
    raised = []

    def on_message(message):
        events.add("message", message)
        if not raised:
            raised.append(True)
            raise SystemExit(3)

    link = Wirelink("127.0.0.1", service.port, None, {HEAD_REAL}, **FAST,
                    on_connected=lambda e: events.add("connected", e),
                    on_disonnected=lambda e: events.add("disconnected", e),
                    on_message=on_message, on_error=lambda e: events.add("error", e))
    try:
        link.connect()
        events.wait("connected")
        first = service.wait_connection()
        first.push(quote_frame(HEAD_REAL, b"one"))
        (error,) = events.wait("error")
        assert isinstance(error, SystemExit) and error.code == 3
        events.wait("disconnected")
        first.wait_closed()
        # A new connection with its own reader: frames flow again.
        events.wait("connected", 2)
        second = service.wait_connection(2)
        second.push(quote_frame(HEAD_REAL, b"two"))
        messages = events.wait("message", 2)
        assert messages[-1].endswith(b"two\n")
        assert link.connected
    finally:
        link.close()


def test_systemexit_from_on_connected_fails_the_attempt_and_reconnects(service):
    events = Events()

    def on_connected(event):
        events.add("connected", event)
        if len(events.of("connected")) == 1:
            raise SystemExit("once")

    link = Wirelink("127.0.0.1", service.port, None, {HEAD_REAL}, **FAST,
                    on_connected=on_connected, on_message=lambda m: events.add("message", m),
                    on_error=lambda e: events.add("error", e))
    try:
        link.connect()
        (error,) = events.wait("error")
        assert isinstance(error, SystemExit)
        # The first connection is let go, not left without a reader.
        service.wait_connection(1).wait_closed()
        events.wait("connected", 2)
        service.wait_connection(2).push(quote_frame(HEAD_REAL, b"after"))
        assert events.wait("message")[0].endswith(b"after\n")
        assert link.connected
    finally:
        link.close()


def test_systemexit_without_on_error_reaches_the_unraisable_hook(service, monkeypatch):
    seen = Events()
    monkeypatch.setattr(sys, "unraisablehook", lambda report: seen.add("unraisable", report.exc_value))
    connected = Events()

    def on_message(message):
        raise SystemExit("from handler")

    link = Wirelink("127.0.0.1", service.port, None, {HEAD_REAL}, **FAST,
                    on_connected=lambda e: connected.add("connected", e), on_message=on_message)
    try:
        link.connect()
        connected.wait("connected")
        service.wait_connection().push(quote_frame(HEAD_REAL, b"x"))
        (error,) = seen.wait("unraisable")
        assert isinstance(error, SystemExit) and error.code == "from handler"
        connected.wait("connected", 2)
    finally:
        link.close()


EXIT_SCRIPT = textwrap.dedent("""
    import threading, time
    from broker.futures import FuturesService
    from velmora.core.wirelink import Wirelink

    service = FuturesService().start()
    link = Wirelink("127.0.0.1", service.port, None, {b"#"}, 30, 0.1,
                    on_connected=lambda e: None, on_message=lambda m: None,
                    on_error=lambda e: None, on_disonnected=lambda e: None)
    link.connect()

    def close_later():
        time.sleep(0.2)
        link.close()

    threading.Thread(target=close_later, daemon=True).start()
""")


def test_closing_from_a_daemon_thread_while_the_interpreter_exits():
    # The main thread ends while a daemon thread still closes the link: the
    # interpreter ends that thread mid-call; it must not take the process down.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for _ in range(12):
        done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT], env=env, capture_output=True,
                              timeout=30)
        assert done.returncode == 0, done.stderr.decode(errors="replace")
