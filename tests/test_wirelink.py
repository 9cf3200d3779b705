"""Wirelink against the simulated broker over loopback, with short intervals."""

import ctypes
import errno
import os
import queue
import random
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from broker.futures import FuturesService
from broker.order import OrderService
from broker.securities import SecuritiesService
from broker.tcp import (EQ_HEAD_ALIVE, FUTURES, HEAD_ALIVE, ORDER, SECURITIES, TcpService,
                        cut_frames, eqtape_frame, order_frame, quote_frame)
from velmora.core import wireplan, wirelink
from velmora.core.wirelink import EqtapeSpec, QuoteSpec, Raw, ServiceSpec, Wirelink

HEAD_REAL = QuoteSpec.HEAD_REAL
FAST = {"alive_interval": 1.0, "reconnect_interval": 0.2}
CALLBACKS = ("on_connected", "on_disonnected", "on_alive", "on_message", "on_error")


class Recorder:
    """The five callbacks of a link: what each got, on which thread, in order."""

    def __init__(self):
        self.events = []
        self._changed = threading.Condition()

    def callbacks(self):
        return {name: self._recorder(name) for name in CALLBACKS}

    def _recorder(self, name):
        def record(arg):
            with self._changed:
                self.events.append((name, arg, threading.current_thread()))
                self._changed.notify_all()
        return record

    def of(self, name):
        with self._changed:
            return [arg for n, arg, _ in self.events if n == name]

    def threads(self, name):
        with self._changed:
            return [thread for n, _, thread in self.events if n == name]

    def names(self, *wanted):
        with self._changed:
            return [n for n, _, _ in self.events if not wanted or n in wanted]

    def wait(self, name, count=1, timeout=5.0):
        with self._changed:
            ok = self._changed.wait_for(
                lambda: sum(1 for n, _, _ in self.events if n == name) >= count, timeout)
        assert ok, f"{name} x{count} not seen; events: {self.names()}"
        return self.of(name)


@pytest.fixture
def service():
    with TcpService(FUTURES) as running:
        yield running


@pytest.fixture
def make_link():
    """Builds links with recorded callbacks; closes them all after the test."""
    links = []

    def make(port, heartbeat=None, heads=(HEAD_REAL,), **options):
        recorder = Recorder()
        settings = {**FAST, **recorder.callbacks(), **options}
        link = Wirelink("127.0.0.1", port, heartbeat, set(heads), **settings)
        links.append(link)
        return link, recorder

    yield make
    for link in links:
        link.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def link_threads():
    return [t for t in threading.enumerate()
            if t.name.endswith("(_connect)") or t.name.endswith("(_receive_loop)")]


def connected(make_link, service, **options):
    link, events = make_link(service.port, **options)
    link.connect()
    events.wait("on_connected")
    return link, events, service.wait_connection()


# ---- construction and names ------------------------------------------------------


def test_constructor_stores_arguments_and_opens_nothing():
    link = Wirelink("10.0.0.1", 7000)
    assert (link.host, link.port, link.handshakebuffer, link.accepthead) == ("10.0.0.1", 7000, None, [])
    assert (link.alive_interval, link.reconnect_interval) == (30, 5)
    assert all(getattr(link, name) is None for name in CALLBACKS)
    assert (link.socket, link.thread, link.receive_thread) == (None, None, None)
    assert (link.alive, link.connected, link.enabled) == (True, False, True)
    assert isinstance(link.stop_event, threading.Event) and not link.stop_event.is_set()
    # One default list, shared by every link built without heads.
    assert Wirelink("h", 1).accepthead is link.accepthead

    handlers = {name: print for name in CALLBACKS}
    full = Wirelink("h", 2, b"beat", {b"\x23"}, 3, 1, **handlers)
    assert (full.handshakebuffer, full.accepthead, full.alive_interval, full.reconnect_interval) == (
        b"beat", {b"\x23"}, 3, 1)
    assert all(getattr(full, name) is print for name in CALLBACKS)

    link.close()  # before connect(): only the flags change
    assert (link.enabled, link.stop_event.is_set(), link.socket, link.thread) == (False, True, None, None)
    link.close()
    assert link.enabled is False


@pytest.mark.parametrize("value,error", [
    (-1, ValueError), (-0.001, ValueError), (float("nan"), ValueError), (float("-inf"), ValueError),
    (-(10 ** 400), ValueError), ("5", TypeError), (None, TypeError), (b"5", TypeError),
])
@pytest.mark.parametrize("name", ["alive_interval", "reconnect_interval"])
def test_intervals_refuse_what_no_wait_can_take(name, value, error):
    with pytest.raises(error, match=name):
        Wirelink("h", 1, **{name: value})
    link = Wirelink("h", 1, **{name: 2.5})
    with pytest.raises(error):
        setattr(link, name, value)
    assert getattr(link, name) == 2.5


def test_intervals_read_back_as_given():
    link = Wirelink("h", 1, alive_interval=float("inf"), reconnect_interval=0)
    assert link.alive_interval == float("inf") and link.reconnect_interval == 0
    link.alive_interval, link.reconnect_interval = 10 ** 400, True
    assert link.alive_interval == 10 ** 400 and link.reconnect_interval is True


def test_module_passes_on_every_public_name_of_wireplan():
    public = [name for name in vars(wireplan) if not name.startswith("_")]
    assert {"Raw", "ServiceSpec", "QuoteSpec", "EqtapeSpec", "Server"} <= set(public)
    for name in public:
        assert getattr(wirelink, name) is getattr(wireplan, name), name
    namespace = {}
    exec("from velmora.core.wirelink import *", namespace)
    assert namespace["ServiceSpec"] is wireplan.ServiceSpec and namespace["Wirelink"] is Wirelink
    for module in ("socket", "select", "threading", "time"):
        assert namespace[module] is sys.modules[module]


# ---- framing ------------------------------------------------------------------------

FRAMES = [
    quote_frame(HEAD_REAL, b"first"),
    quote_frame(HEAD_ALIVE),                  # heartbeat: on_alive
    quote_frame(b"\x99", b"not wanted"),      # dropped silently
    quote_frame(HEAD_REAL),                   # empty body: 51 bytes
    eqtape_frame(EQ_HEAD_ALIVE),              # the other heartbeat head, on any service
    quote_frame(HEAD_REAL, bytes(range(256)) * 40),
    quote_frame(HEAD_REAL, b"\x13" * 60)[:-1] + b"\xff",  # end byte not checked
]
WANTED = [f for f in FRAMES if f[:1] == HEAD_REAL]
STREAM = b"".join(FRAMES)


@pytest.mark.parametrize("split", [
    None,                                          # every frame in one write
    [10, 50, 51, 60, 100, 107],                    # cuts inside headers, at the length field, bodies
    list(range(7, 51 * 3, 7)),                     # the first frames dribbled in 7-byte pieces
    [len(FRAMES[0]) + 3, len(STREAM) - 1],         # last byte of the stream alone
], ids=["merged", "split", "dribbled", "last-byte"])
def test_frames_are_cut_by_length_and_delivered_exactly(make_link, service, split):
    link, events, peer = connected(make_link, service)
    peer.push(*FRAMES, split=split)
    events.wait("on_message", len(WANTED))
    events.wait("on_alive", 2)
    marker = quote_frame(HEAD_REAL, b"marker")
    peer.push(marker)
    assert events.wait("on_message", len(WANTED) + 1) == WANTED + [marker]
    assert events.of("on_alive") == ["recv alive", "recv alive"]
    assert events.of("on_error") == []
    assert set(events.threads("on_message")) == {link.receive_thread}


def test_a_partial_frame_waits_for_its_last_byte(make_link, service):
    link, events, peer = connected(make_link, service)
    frame = quote_frame(HEAD_REAL, b"x" * 500)
    peer.push(frame[:-1])
    time.sleep(0.2)
    assert events.of("on_message") == []
    peer.push(frame[-1:])
    assert events.wait("on_message") == [frame]


def test_frames_without_a_callback_are_consumed(make_link, service):
    link, events, peer = connected(make_link, service)
    record = events.callbacks()
    link.on_message = None
    peer.push(quote_frame(HEAD_REAL, b"unseen"), quote_frame(HEAD_ALIVE))
    events.wait("on_alive")
    link.on_message, link.on_alive = record["on_message"], None
    marker = quote_frame(HEAD_REAL, b"seen")
    peer.push(quote_frame(HEAD_ALIVE), marker)
    assert events.wait("on_message") == [marker]
    assert len(events.of("on_alive")) == 1


def test_a_false_handler_is_not_called(make_link, service):
    class Unset:
        """A handler a script marks unset by its truth, as `if on_message:` reads it."""

        def __init__(self):
            self.calls = 0

        def __bool__(self):
            return False

        def __call__(self, frame):
            self.calls += 1

    link, events, peer = connected(make_link, service)
    unset = link.on_message = Unset()
    peer.push(quote_frame(HEAD_REAL, b"unseen"), quote_frame(HEAD_ALIVE))
    events.wait("on_alive")
    assert unset.calls == 0 and events.of("on_error") == []


def test_an_empty_head_set_delivers_nothing(make_link, service):
    link, events = make_link(service.port)
    link.accepthead = Wirelink("h", 1).accepthead
    link.connect()
    events.wait("on_connected")
    peer = service.wait_connection()
    peer.push(quote_frame(HEAD_REAL, b"a"), quote_frame(HEAD_ALIVE))
    events.wait("on_alive")
    assert events.of("on_message") == []


def test_a_link_class_of_its_own_decides_the_heads_and_the_handler(service):
    """Both are read as attributes are, frame by frame: properties given to
    the link's class after frames have flowed take over from the link's own."""
    class Routed(Wirelink):
        pass

    recorder = Recorder()
    link = Routed("127.0.0.1", service.port, None, {HEAD_REAL}, **{**FAST, **recorder.callbacks()})
    try:
        link.connect()
        recorder.wait("on_connected")
        peer = service.wait_connection()
        first = quote_frame(HEAD_REAL, b"own")
        peer.push(first)
        recorder.wait("on_message")
        routed = queue.Queue()
        Routed.accepthead = property(lambda self: {b"\x99"})
        Routed.on_message = property(lambda self: routed.put)
        wanted = quote_frame(b"\x99", b"wanted now")
        peer.push(quote_frame(HEAD_REAL, b"not wanted now"), wanted)
        assert routed.get(timeout=5) == wanted
        assert recorder.of("on_message") == [first]
    finally:
        link.close()


OTHER_HEAD = b"\x99"


def handler_replaced(link, moved):
    link.on_message = moved


def handler_removed(link, moved):
    link.on_message = None


def heads_replaced(link, moved):
    link.accepthead = {OTHER_HEAD}


def heads_changed_in_place(link, moved):
    link.accepthead.add(OTHER_HEAD)
    link.accepthead.discard(HEAD_REAL)


def on_error_replaced(link, moved):
    def failing(frame):
        raise ValueError(frame)

    link.on_error = lambda error: moved(error.args[0])
    link.on_message = failing


def namespace_replaced(link, moved):
    link.__dict__ = {**link.__dict__, "on_message": moved}


def class_given_a_handler(link, moved):
    type(link).on_message = property(lambda self: moved)


def class_given_heads(link, moved):
    type(link).accepthead = property(lambda self: {OTHER_HEAD})


def class_replaced(link, moved):
    class Routed(type(link)):
        on_message = property(lambda self: moved)

    link.__class__ = Routed


# A change, the frames of the burst that the first handler gets, and those
# that reach where the change sends them.
CHANGES = [
    (handler_replaced, ["0"], ["1", "3"]),
    (handler_removed, ["0"], []),
    (heads_replaced, ["0", "2"], []),
    (heads_changed_in_place, ["0", "2"], []),
    (on_error_replaced, ["0"], ["1", "3"]),
    (namespace_replaced, ["0"], ["1", "3"]),
    (class_given_a_handler, ["0"], ["1", "3"]),
    (class_given_heads, ["0", "2"], []),
    (class_replaced, ["0"], ["1", "3"]),
]


@pytest.mark.parametrize("change, original, moved", CHANGES, ids=[case[0].__name__ for case in CHANGES])
def test_a_change_made_by_a_handler_holds_from_the_next_frame_of_the_same_read(service, change, original, moved):
    """The heads, the handler and on_error are read as attributes are, for
    every frame: the handler of the first frame of a burst changes the link,
    its class or its namespace, and the rest of the burst (one read) follows
    the change at once."""
    class OwnLink(Wirelink):  # a class of the test's own, free to change
        pass

    recorder = Recorder()
    handled, rerouted = [], []
    link = OwnLink("127.0.0.1", service.port, None, {HEAD_REAL}, **{**FAST, **recorder.callbacks()})

    def first_handler(frame):
        handled.append(frame)
        if len(handled) == 1:
            change(link, rerouted.append)

    link.on_message = first_handler
    try:
        link.connect()
        recorder.wait("on_connected")
        burst = [quote_frame(head, str(i).encode()) for i, head in
                 enumerate([HEAD_REAL, HEAD_REAL, OTHER_HEAD, HEAD_REAL])]
        service.wait_connection().push(*burst, quote_frame(HEAD_ALIVE))
        recorder.wait("on_alive")
        assert [frame[50:-1].decode() for frame in handled] == original
        assert [frame[50:-1].decode() for frame in rerouted] == moved
        assert recorder.of("on_error") == []
    finally:
        link.close()


# ---- heartbeat ----------------------------------------------------------------------


@pytest.mark.parametrize("service_class, heartbeat", [
    (FuturesService, lambda: QuoteSpec.alive("API")),
    (SecuritiesService, lambda: EqtapeSpec.alive("API")),
    (OrderService, lambda: ServiceSpec.alive()),
], ids=[FUTURES, SECURITIES, ORDER])
def test_heartbeat_is_sent_when_quiet_and_answered(make_link, service_class, heartbeat):
    beat = heartbeat()
    with service_class() as server:
        link, events = make_link(server.port, beat, alive_interval=0.4, reconnect_interval=0.2)
        link.connect()
        peer = server.wait_connection()
        # Each heartbeat is answered, so the link stays up beyond several intervals.
        received = peer.wait_frames(4)
        events.wait("on_alive", 4)
        assert set(received) == {beat}
        assert events.of("on_error") == [] and len(server.connections) == 1
        assert link.connected and set(events.of("on_alive")) == {"recv alive"}


def test_the_order_service_confirms_a_connecting_frame(make_link, order_service):
    order_service.seq_prefix = b"A1234"
    link, events = make_link(order_service.port, ServiceSpec.alive(),
                             heads=(Raw.HEAD_CONNECTED, Raw.HEAD_VIPMSG))
    link.on_connected = lambda message: link.socket.sendall(ServiceSpec.connecting(b"user"))
    link.connect()
    confirmation = events.wait("on_message")[0]
    assert confirmation[:1] == Raw.HEAD_CONNECTED and confirmation[10:15] == b"A1234"
    assert Raw.get_body_len(confirmation) == 0 and len(confirmation) == 51
    first = order_service.wait_connection()
    assert first.frames[0][:1] == Raw.HEAD_CONNECTING
    # Each connection keeps the prefix it was accepted with.
    order_service.seq_prefix = b"B5678"
    first.close()
    second = events.wait("on_message", 2)[1]
    assert second[10:15] == b"B5678" and first.seq_prefix == b"A1234"


@pytest.mark.parametrize("heartbeat", [QuoteSpec.alive("API"), None], ids=["frame", "none"])
def test_silence_expires_and_the_link_reconnects(make_link, heartbeat):
    with TcpService(FUTURES, answer_heartbeat=False) as server:
        link, events = make_link(server.port, heartbeat, alive_interval=0.5, reconnect_interval=0.2)
        started = time.monotonic()
        link.connect()
        first = server.wait_connection()
        events.wait("on_connected")
        first_reader = link.receive_thread
        error = events.wait("on_error")[0]
        assert time.monotonic() - started >= 0.5
        assert type(error) is OSError and str(error) == "expired heartbeat'"
        assert error.args == ("expired heartbeat'",)
        events.wait("on_connected", 2)
        assert events.names("on_connected", "on_error", "on_disonnected")[:4] == [
            "on_connected", "on_error", "on_disonnected", "on_connected"]
        assert events.of("on_disonnected")[0] == "disonnected"
        # The reconnection runs on the thread that met the failure.
        assert events.threads("on_connected")[1] is first_reader
        first.wait_closed()
        # The heartbeat went out once in the quiet period, or not at all.
        assert first.frames == ([heartbeat] if heartbeat else [])
        server.wait_connection(2)


@pytest.mark.parametrize("alive_interval", [float("inf"), 1e300, 10 ** 400])
def test_an_endless_alive_interval_never_expires(make_link, alive_interval):
    # A service that never answers heartbeats: only the timing could end the link.
    with TcpService(FUTURES, answer_heartbeat=False) as quiet:
        link, events, peer = connected(make_link, quiet, heartbeat=QuoteSpec.alive("API"),
                                       alive_interval=alive_interval, reconnect_interval=0.2)
        time.sleep(1.5)
        assert events.of("on_error") == [] and link.connected
        assert peer.frames == []  # nor is a heartbeat ever due
        peer.push(quote_frame(HEAD_REAL, b"still here"))
        assert events.wait("on_message")[0].endswith(b"still here\n")


@pytest.mark.parametrize("reconnect_interval", [0, 1e-9])
def test_a_zero_reconnect_interval_cannot_spin(make_link, reconnect_interval):
    link, events = make_link(free_port(), reconnect_interval=reconnect_interval)
    link.connect()
    events.wait("on_error")
    time.sleep(1.0)
    link.close()
    # At most ten attempts a second, however short the setting.
    assert 2 <= len(events.of("on_error")) <= 13
    assert set(map(str, events.of("on_error"))) == {"connect time out"}


def test_a_slow_handler_does_not_hide_a_dead_line(make_link, service):
    """A handler that holds the receive thread past the whole heartbeat window
    must not leave a silent line undetected for ever."""
    def slow(frame):
        time.sleep(1.5)

    link, events, peer = connected(make_link, service, heartbeat=QuoteSpec.alive("API"),
                                   alive_interval=1.0, reconnect_interval=0.3, on_message=slow)
    peer.silence()
    peer.push(quote_frame(HEAD_REAL, b"slow"))
    error = events.wait("on_error", timeout=5)[0]
    assert str(error) == "expired heartbeat'"
    assert set(peer.wait_frames(1)) == {link.handshakebuffer}


def test_bytes_that_arrived_while_the_interpreter_stalled_are_read_before_expiry(make_link):
    """The receive thread is held up (here: another thread keeps the GIL) from
    before the heartbeat moment until after the expiry; a frame that the
    server sent meanwhile is waiting in the socket and proves the line alive."""
    server = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import sys, time
        from broker.tcp import TcpService, quote_frame
        with TcpService(answer_heartbeat=False) as service:
            print(service.port, flush=True)
            peer = service.wait_connection()
            time.sleep(0.7)
            peer.push(quote_frame(b"\\x23", b"sent during the stall"))
            sys.stdin.read()
    """)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(__file__))))
    try:
        port = int(server.stdout.readline())
        link, events = make_link(port, QuoteSpec.alive("API"), alive_interval=1.0, reconnect_interval=0.6)
        link.connect()
        events.wait("on_connected")
        time.sleep(0.2)
        ctypes.PyDLL(None).usleep(1_200_000)  # a C call that keeps the GIL: nothing Python runs
        assert events.wait("on_message")[0].endswith(b"sent during the stall\n")
        assert events.of("on_error") == [] and link.connected
    finally:
        server.kill()
        server.wait()


# ---- failures and reconnection ----------------------------------------------------------


@pytest.mark.parametrize("how, error_type", [("close", ConnectionError), ("reset", ConnectionResetError)])
def test_a_server_that_drops_the_line_is_noticed_at_once(make_link, service, how, error_type):
    link, events, peer = connected(make_link, service, alive_interval=30)
    first_reader = link.receive_thread
    started = time.monotonic()
    getattr(peer, how)()
    error = events.wait("on_error", timeout=3)[0]
    assert time.monotonic() - started < 2  # not the 30 s heartbeat expiry
    assert isinstance(error, error_type)
    events.wait("on_connected", 2)
    service.wait_connection(2)
    first_reader.join(2)
    assert not first_reader.is_alive()


def test_a_refused_port_is_retried_until_a_server_listens(make_link):
    port = free_port()
    link, events = make_link(port, reconnect_interval=0.1)
    link.connect()
    errors = events.wait("on_error", 3)
    assert all(type(e) is OSError and str(e) == "connect time out" for e in errors)
    assert events.names("on_error", "on_disonnected")[:4] == [
        "on_error", "on_disonnected", "on_error", "on_disonnected"]
    assert not link.connected
    with TcpService(FUTURES, port=port) as server:
        events.wait("on_connected")
        server.wait_connection()
        assert link.connected


def test_a_killed_server_is_reconnected_when_it_comes_back(make_link, service):
    link, events, peer = connected(make_link, service, reconnect_interval=0.1)
    service.kill()
    errors = events.wait("on_error", 3)
    assert isinstance(errors[0], ConnectionResetError)
    assert [str(e) for e in errors[1:]] == ["connect time out"] * (len(errors) - 1)
    service.accept_again()
    events.wait("on_connected", 2)
    service.wait_connection(2).push(quote_frame(HEAD_REAL, b"back"))
    assert events.wait("on_message")[0].endswith(b"back\n")


@pytest.mark.parametrize("host,error_type,message", [
    (None, TypeError, "str, bytes or bytearray expected, not NoneType"),  # the settings may give no address
    ("\udc80", TypeError, "encoding of hostname failed"),                 # a text no codec can write
    # Cut at the NUL it would name another host than the one given.
    ("127.0.0.1\x00evil", ValueError, "host holds a control character: '127.0.0.1\\x00evil'"),
    (b"127.0.0.1\x00", ValueError, "host holds a control character: b'127.0.0.1\\x00'"),
    ("127.0.0.1\n", ValueError, "host holds a control character: '127.0.0.1\\n'"),
])
def test_an_unusable_address_takes_the_error_path(make_link, host, error_type, message):
    with TcpService(FUTURES) as listening:
        link, events = make_link(listening.port)
        link.host = host
        link.connect()
        error = events.wait("on_error")[0]
        assert type(error) is error_type and str(error) == message
        events.wait("on_disonnected")
        assert listening.connections == []


# ---- callbacks ----------------------------------------------------------------------------


def test_a_raising_handler_goes_to_on_error_and_frames_keep_flowing(make_link, service):
    failure = ValueError("handler failed")
    seen = []

    def on_message(frame):
        seen.append(frame)
        if len(seen) == 1:
            raise failure

    link, events, peer = connected(make_link, service, on_message=on_message)
    peer.push(quote_frame(HEAD_REAL, b"1"), quote_frame(HEAD_REAL, b"2"))
    assert events.wait("on_error") == [failure]
    peer.push(quote_frame(HEAD_REAL, b"3"))
    deadline = time.monotonic() + 5
    while len(seen) < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert [frame[50:-1] for frame in seen] == [b"1", b"2", b"3"]
    assert events.of("on_disonnected") == [] and link.connected


def test_a_raising_on_connected_keeps_the_connection(make_link, service):
    def on_connected(message):
        raise RuntimeError(message)

    link, events = make_link(service.port, on_connected=on_connected)
    link.connect()
    error = events.wait("on_error")[0]
    assert isinstance(error, RuntimeError) and error.args == ("recv connected",)
    service.wait_connection().push(quote_frame(HEAD_REAL, b"still up"))
    events.wait("on_message")
    assert link.connected and events.of("on_disonnected") == []


def test_on_connected_runs_on_the_connect_thread_once_the_reader_runs(make_link, service):
    seen = []
    called = threading.Event()

    def on_connected(message):
        seen.append((message, threading.current_thread() is link.thread, link.connected,
                     link.alive, link.receive_thread is not None and link.receive_thread.is_alive()))
        called.set()

    link, events = make_link(service.port, on_connected=on_connected)
    link.connect()
    service.wait_connection().push(quote_frame(HEAD_REAL, b"x"))
    events.wait("on_message")
    # The reader may hand over the frame before on_connected has returned.
    assert called.wait(5)
    assert seen == [("recv connected", True, True, True, True)]


def test_an_on_error_failing_for_on_connected_drops_that_connection(make_link, service):
    """on_connected raises and so does on_error: the attempt fails with the
    latter, and its connection ends at once, not after the pause, so that
    one error path alone reconnects."""
    record = None

    def on_connected(message):
        raise RuntimeError(message)

    def on_error(error):
        record(error)
        if isinstance(error, RuntimeError):
            raise ValueError("on_error failed")

    link, events = make_link(service.port, on_connected=on_connected, on_error=on_error,
                             reconnect_interval=5)
    record = events.callbacks()["on_error"]
    link.connect()
    events.wait("on_disonnected")
    first_reader = link.receive_thread
    service.wait_connection().wait_closed(timeout=2)
    first_reader.join(2)
    assert not first_reader.is_alive() and not link.connected
    assert [type(e) for e in events.of("on_error")] == [RuntimeError, ValueError]
    assert events.names("on_error", "on_disonnected") == ["on_error", "on_error", "on_disonnected"]


def test_callback_guard_passes_failures_to_on_error():
    errors = []
    link = Wirelink("h", 1, on_error=errors.append)
    assert link._callback(None, 1) is None
    assert link._callback(lambda a, b: errors.append((a, b)), 1, 2) is None
    link._callback(lambda: 1 / 0)
    assert errors[0] == (1, 2) and isinstance(errors[1], ZeroDivisionError)
    link.on_error = None
    link._callback(lambda: 1 / 0)  # swallowed: nobody to tell


# ---- writing --------------------------------------------------------------------------------


def test_the_socket_sets_tcp_nodelay_and_refuses_bad_writes(make_link, service):
    link, events, peer = connected(make_link, service)
    with socket.socket(fileno=os.dup(link.socket.fileno())) as view:
        assert view.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0
    assert link.socket.getpeername() == ("127.0.0.1", service.port)
    with pytest.raises(TypeError):
        link.socket.sendall("text")
    frame = QuoteSpec.connecting("API")
    link.socket.sendall(frame)
    link.socket.sendall(bytearray(frame))
    link.socket.sendall(memoryview(frame))
    assert peer.wait_frames(3) == [frame] * 3
    link.close()
    with pytest.raises(OSError) as closed:
        link.socket.sendall(frame)
    assert closed.value.errno == errno.EBADF and link.socket.fileno() == -1


def test_a_socket_that_never_connected_refuses_writes(make_link):
    link, events = make_link(free_port(), reconnect_interval=5)
    link.connect()
    events.wait("on_error")
    with pytest.raises(OSError) as refused:
        link.socket.sendall(b"x")
    assert refused.value.errno == errno.ENOTCONN


def test_many_writers_put_only_whole_frames_on_the_wire(make_link):
    """Script threads and the heartbeat write at once, through a narrow
    receive window so that writes are cut short and must wait: the broker's
    record must cut into exactly the frames sent, each thread's in its order."""
    beat = QuoteSpec.alive("API")
    writers, per_writer = 8, 60
    rng = random.Random(7)
    sent = [[quote_frame(QuoteSpec.REG_ITEM, f"{w}:{i}:".encode() + b"." * rng.choice([0, 10, 300, 5000, 60000]))
             for i in range(per_writer)] for w in range(writers)]
    start = threading.Barrier(writers)

    with TcpService(FUTURES, recv_buffer=16384) as service:
        # A heartbeat whenever the line is quiet (the window opens at once);
        # one second for its answer, which a busy broker may be slow to give.
        link, events, peer = connected(make_link, service, heartbeat=beat,
                                       alive_interval=1.0, reconnect_interval=2)

        def write(frames):
            start.wait()
            for frame in frames:
                link.socket.sendall(frame)

        threads = [threading.Thread(target=write, args=(frames,)) for frames in sent]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        peer.wait_frames(writers * per_writer, head=QuoteSpec.REG_ITEM, timeout=20)
        frames, rest = cut_frames(peer.received)
        assert events.of("on_error") == []
    assert beat.startswith(rest)  # at most a heartbeat still on its way
    by_writer = {}
    for frame in frames:
        if frame != beat:
            by_writer.setdefault(int(frame[50:frame.index(b":", 50)]), []).append(frame)
    assert [by_writer[w] for w in range(writers)] == sent


def test_a_write_that_cannot_finish_drops_the_connection(make_link):
    with TcpService(FUTURES, recv_buffer=16384) as server:
        link, events, peer = connected(make_link, server, alive_interval=30, reconnect_interval=0.5)
        peer.stop_reading()
        frame = quote_frame(QuoteSpec.REG_ITEM, b"z" * 60000)
        with pytest.raises(TimeoutError):
            for _ in range(2000):
                started = time.monotonic()
                link.socket.sendall(frame)
        assert time.monotonic() - started < 0.5 + 1.0
        assert isinstance(events.wait("on_error")[0], TimeoutError)
        events.wait("on_connected", 2)
        peer.resume_reading()
        peer.wait_closed()
        # The cut-short frame is the last thing on that connection.
        frames, rest = cut_frames(peer.received)
        assert set(frames) == {frame} and len(rest) < len(frame)


@pytest.mark.parametrize("heartbeat, error_type", [
    ("not bytes", TypeError),
    (b"\x13" + bytes(49) + bytes(8 * 1024 * 1024), TimeoutError),
], ids=["unwritable", "stalled"])
def test_a_failed_heartbeat_write_takes_the_error_path(make_link, heartbeat, error_type):
    with TcpService(FUTURES, recv_buffer=16384) as server:
        link, events, peer = connected(make_link, server, heartbeat=heartbeat,
                                       alive_interval=0.5, reconnect_interval=0.2)
        peer.stop_reading()
        error = events.wait("on_error")[0]
        events.wait("on_disonnected")
        link.close()
        assert isinstance(error, error_type)


# ---- server switch and close --------------------------------------------------------------------


def test_connect_on_a_live_link_leaves_one_reader(make_link, service):
    with TcpService(FUTURES) as other:
        link, events, old_peer = connected(make_link, service)
        old_reader = link.receive_thread
        link.host, link.port = other.address
        link.connect()
        events.wait("on_connected", 2)
        new_peer = other.wait_connection()
        old_peer.wait_closed()
        old_reader.join(2)
        assert not old_reader.is_alive()
        assert [t for t in link_threads() if "_receive_loop" in t.name] == [link.receive_thread]
        new_peer.push(quote_frame(HEAD_REAL, b"new server"))
        assert events.wait("on_message")[0].endswith(b"new server\n")
        assert events.of("on_error") == [] and link.connected


@pytest.mark.parametrize("switcher", ["the handler itself", "another thread"])
def test_after_a_switch_no_frame_of_the_retired_connection_is_handled(make_link, service, switcher):
    # The old server sends a burst that arrives in one read; the switch comes
    # while its first frame is being handled. That handler finishes against
    # its own connection (its write reaches the old server and fails for
    # nothing); the rest of that read belongs to the retired connection and
    # must not reach the owner.
    burst = [quote_frame(HEAD_REAL, b"old %d" % i) for i in range(20)]
    with TcpService(FUTURES) as other:
        for round_ in range(1, 11):
            link, events = make_link(service.port)
            link.connect()
            events.wait("on_connected")
            old_peer = service.wait_connection(round_)
            handled, first_handled = [], threading.Event()

            def switch():
                link.host, link.port = other.address
                link.connect()

            def on_message(frame, handled=handled, first_handled=first_handled, link=link):
                handled.append(frame)
                if len(handled) == 1:
                    if switcher == "the handler itself":
                        switch()
                    else:
                        first_handled.set()
                        time.sleep(0.3)  # the switch begins meanwhile and waits for this handler
                        link.socket.sendall(quote_frame(HEAD_REAL, b"answer"))

            link.on_message = on_message
            old_peer.push(*burst)
            if switcher == "another thread":
                assert first_handled.wait(5)
                switch()
            events.wait("on_connected", 2)
            other.wait_connection(round_).push(quote_frame(HEAD_REAL, b"new"))
            deadline = time.monotonic() + 5
            while not any(frame.endswith(b"new\n") for frame in handled) and time.monotonic() < deadline:
                time.sleep(0.01)
            assert handled[0] == burst[0] and len(handled) == 2 and handled[1].endswith(b"new\n")
            assert events.of("on_error") == []
            if switcher == "another thread":
                assert old_peer.wait_frames(1, head=HEAD_REAL)[0].endswith(b"answer\n")
            link.close()


@pytest.mark.parametrize("closer", ["the handler itself", "another thread"])
def test_once_close_has_begun_no_further_frame_of_the_read_is_handled(make_link, service, closer):
    # A burst that arrives in one read; close() begins while its first frame
    # is being handled, and none of the rest reaches the handler.
    burst = [quote_frame(HEAD_REAL, b"frame %d" % i) for i in range(20)]
    link, events, peer = connected(make_link, service)
    handled = []

    def on_message(frame):
        handled.append(frame)
        if len(handled) > 1:
            return
        if closer == "the handler itself":
            link.close()
            return
        threading.Thread(target=link.close).start()
        deadline = time.monotonic() + 5
        while link.enabled and time.monotonic() < deadline:  # close() has begun once this clears
            time.sleep(0.001)

    link.on_message = on_message
    peer.push(*burst)
    peer.wait_closed()
    link.receive_thread.join(5)
    assert not link.receive_thread.is_alive()
    assert handled == burst[:1]


def test_connect_during_the_reconnect_pause_ends_the_old_attempts(make_link, service):
    link, events = make_link(free_port(), reconnect_interval=0.3)
    link.connect()
    events.wait("on_error")
    old_connect = link.thread
    link.port = service.port
    link.connect()
    events.wait("on_connected")
    old_connect.join(2)
    assert not old_connect.is_alive()
    errors = len(events.of("on_error"))
    time.sleep(0.7)  # two more pauses of the old attempts, had they gone on
    assert len(events.of("on_error")) == errors and len(service.connections) == 1


def test_close_waits_for_threads_and_closes_the_socket(make_link, service):
    link, events, peer = connected(make_link, service, heartbeat=QuoteSpec.alive("API"))
    peer.push(quote_frame(HEAD_REAL, b"x"))
    events.wait("on_message")
    link.close()
    assert not link.thread.is_alive() and not link.receive_thread.is_alive()
    assert link_threads() == []
    assert link.socket.fileno() == -1
    peer.wait_closed()
    assert link.connected  # close() leaves the flag as it was
    link.close()
    assert events.of("on_error") == [] and events.of("on_disonnected") == []
    # After close() a connect() makes no attempt.
    link.connect()
    link.thread.join(2)
    assert len(service.connections) == 1 and events.of("on_connected") == ["recv connected"]


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_a_closed_link_holds_no_descriptor(service):
    # The script keeps its closed links: they must not keep descriptors with them.
    kept = []

    def link_that(up):
        link = Wirelink("127.0.0.1", service.port if up else free_port(), None, {HEAD_REAL}, **FAST,
                        on_connected=lambda _: connected.set(), on_disonnected=lambda _: failed.set())
        kept.append(link)
        return link

    before = open_descriptors()
    for _ in range(10):
        connected, failed = threading.Event(), threading.Event()
        link_that(up=True).close()                  # never connected
        up = link_that(up=True)
        up.connect()
        assert connected.wait(5)
        connected.clear()
        up.connect()                                # superseded by a second connect()
        assert connected.wait(5)
        up.close()
        down = link_that(up=False)
        down.connect()
        assert failed.wait(5)
        down.close()                                # closed in the reconnect pause
        down.connect()                              # connect() after close() makes no attempt
        down.thread.join(5)
    service.wait_connection(20)  # two per round, each counted once the service has closed it
    for connection in service.connections:
        connection.wait_closed()
    assert open_descriptors() <= before, f"{open_descriptors() - before} descriptors kept by {len(kept)} links"


def test_close_during_the_reconnect_pause_returns_at_once(make_link):
    link, events = make_link(free_port(), reconnect_interval=5)
    link.connect()
    events.wait("on_disonnected")
    started = time.monotonic()
    link.close()
    assert time.monotonic() - started < 1
    assert not link.thread.is_alive()  # no further attempt can come
    assert link.socket.fileno() == -1 and link_threads() == []
    assert events.of("on_connected") == [] and len(events.of("on_error")) == 1


def test_close_during_the_connect_wait_returns_at_once(make_link):
    # A listener whose accept queue is full drops further connection requests.
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        fillers = []
        for _ in range(3):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(listener.getsockname())
            fillers.append(filler)
        link, events = make_link(listener.getsockname()[1], reconnect_interval=5)
        link.connect()
        deadline = time.monotonic() + 2
        while link.socket is None and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.2)
        assert "connecting" in repr(link.socket)
        started = time.monotonic()
        link.close()
        assert time.monotonic() - started < 1
        assert link_threads() == [] and link.socket.fileno() == -1
        assert events.names() == []
        for filler in fillers:
            filler.close()


def test_a_script_that_connects_keeps_running_until_close(service):
    script = textwrap.dedent(f"""
        import sys, threading
        from velmora.core.wirelink import QuoteSpec, Wirelink

        def say(text):  # one write per line: two threads print
            sys.stdout.write(text + "\\n")
            sys.stdout.flush()

        def on_message(frame):
            say("frame " + frame[50:-1].decode())
            threading.Thread(target=link.close).start()

        link = Wirelink("127.0.0.1", {service.port}, None, {{QuoteSpec.HEAD_REAL}},
                        on_connected=say, on_message=on_message)
        link.connect()
        say("end of script")
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True, env=env)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line.strip()) for line in process.stdout], daemon=True).start()
    try:
        assert {lines.get(timeout=10) for _ in range(2)} == {"end of script", "recv connected"}
        peer = service.wait_connection()
        time.sleep(0.2)
        assert process.poll() is None  # the script's end did not end the process
        peer.push(quote_frame(HEAD_REAL, b"late news"))
        assert lines.get(timeout=5) == "frame late news"
        assert process.wait(timeout=10) == 0
    finally:
        process.kill()
        process.wait()
