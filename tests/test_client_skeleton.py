"""The pieces every client shares, through `probeclient`, a minimal client
built only from them (tests/native), against the simulated broker."""

import base64
import json
import os
import subprocess
import sys
import textwrap
import threading
import time
import types
import urllib.parse

import pytest

from events import Events
from probeclient import Probe
from velmora.core import logger as logger_module

PASSWORD = 'pa"ss/wörd+1'
TOKEN = "tok/en+value=="


def frame(head, body):
    body = body.encode() if isinstance(body, str) else body
    return head + b" " * 47 + len(body).to_bytes(2, "big") + body + b"\n"


@pytest.fixture
def service(futures_service):
    return futures_service


@pytest.fixture
def probe(workdir, service):
    """A started probe connected to the service, with its events recorded."""
    made = []

    def make(interval=60, subscribes=(), connect=True):
        p = Probe()
        events = Events()
        p.on_error = events.recorder("error")
        p.on_connected = events.recorder("connected")
        p.on_push = events.recorder("push")
        p.subscribes.extend(subscribes)
        p._usersettings = types.SimpleNamespace(
            probe_host="127.0.0.1" if connect else None, probe_port=service.port,
            intervalSeconds=interval, ca_password=PASSWORD, technical_analysis_token=TOKEN)
        p.start()
        p._wirelink.reconnect_interval = 0.1
        made.append(p)
        if connect:
            events.wait("connected")
        return p, events

    yield make
    for p in made:
        p.close()


def answer_queries(connection, answers):
    """Answers the n-th query frame (head 0x24) with the n-th list of bodies."""
    def serve():
        for number, reply in enumerate(answers, 1):
            connection.wait_frames(number, head=b"$")
            for body in reply:
                connection.push(frame(b"$", body))
    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return thread


def answer_each_query(connection, values, count):
    """Answers each of `count` query frames with "<item>|<value of the item>"."""
    def serve():
        for number in range(1, count + 1):
            item = connection.wait_frames(number, head=b"$")[number - 1][50:-1].decode()
            connection.push(frame(b"$", f"{item}|{values[item]}"))
    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    return thread


# ---- the link: registrations, reconnection, one live link --------------------------


def test_every_connection_resends_the_registry_snapshot(probe, service):
    p, events = probe(subscribes=["TXFA4", "MXFB4"])
    first = service.wait_connection()
    assert [f[50:-1] for f in first.wait_frames(2, head=b" ")] == [b"TXFA4", b"MXFB4"]
    p.subscribes.remove("MXFB4")
    first.reset()
    events.wait("connected", 2)
    second = service.wait_connection(2)
    assert [f[50:-1] for f in second.wait_frames(1, head=b" ")] == [b"TXFA4"]


def test_start_on_a_started_client_closes_the_earlier_link(probe, service):
    p, events = probe()
    first_link = p._wirelink
    p.start()
    first = service.wait_connection(1)
    first.wait_closed()
    assert first_link.enabled is False and p._wirelink is not first_link
    events.wait("connected", 2)
    assert p._wirelink.connected


def test_close_stops_the_link_before_the_settings_go(probe, service):
    p, events = probe()
    link = p._wirelink
    p.answers.put("stale")
    p.close()
    assert link.enabled is False and p._usersettings is None
    assert p.answers.empty()
    service.wait_connection().wait_closed()
    assert not [t for t in threading.enumerate() if "_receive_loop" in t.name or "_connect" in t.name]


# ---- queries --------------------------------------------------------------------


def test_a_query_never_takes_an_earlier_or_another_items_answer(probe, service):
    p, _ = probe()
    connection = service.wait_connection()
    p.answers.put("TXF|late answer of an earlier query")
    answer_queries(connection, [["MXF|another item", "TXF|42"]])
    assert p.query("TXF") == (True, "TXF|42")


def test_a_query_times_out_when_only_other_answers_come(probe, service):
    p, _ = probe()
    connection = service.wait_connection()
    answer_queries(connection, [["MXF|1", "MXF|2"]])
    started = time.monotonic()
    assert p.query("TXF", timeout=0.5) == (False, "timeout")
    assert 0.4 < time.monotonic() - started < 5


def test_queries_of_one_kind_run_one_at_a_time(probe, service):
    p, _ = probe()
    connection = service.wait_connection()
    answer_each_query(connection, {"A": 1, "B": 2}, 2)
    results = {}
    threads = [threading.Thread(target=lambda item=item: results.update({item: p.query(item)}))
               for item in ("A", "B")]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert results == {"A": (True, "A|1"), "B": (True, "B|2")}
    assert len([f for f in connection.frames if f[:1] == b"$"]) == 2


def test_a_control_character_is_refused_before_anything_is_sent(probe, service):
    p, _ = probe()
    connection = service.wait_connection()
    for item in ("TX\x01F", "TX\nF", "TX\x7fF"):
        assert p.query(item) == (False, "refused")
    assert not [f for f in connection.frames if f[:1] == b"$"]


# ---- callbacks and reports ---------------------------------------------------------


def test_a_raising_data_callback_is_reported_and_the_next_push_arrives(probe, service):
    p, events = probe()
    pushes = []

    def on_push(body):
        pushes.append(body)
        if body == "bad":
            raise ValueError("cannot use " + body)

    p.on_push = on_push
    connection = service.wait_connection()
    connection.push(frame(b"#", "bad"), frame(b"#", "good"))
    assert events.wait("error") == ["cannot use bad"]
    deadline = time.monotonic() + 5
    while len(pushes) < 2 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert pushes == ["bad", "good"]
    assert p._wirelink.connected and len(service.connections) == 1


def test_callback_guard_hands_the_text_to_on_error_and_drops_it_without_one(workdir):
    p = Probe()
    seen = []
    p.on_error = seen.append

    def boom(a, b):
        raise KeyError(a + b)

    p._callback(boom, "x", "y")
    p._callback(None)
    assert seen == ["'xy'"]
    p.on_error = None
    p._callback(boom, "x", "y")
    with pytest.raises(SystemExit):
        p._callback(sys.exit, 2)


def test_disconnection_reports_are_throttled(probe, service):
    p, events = probe(interval=0.6)
    service.kill()
    time.sleep(0.3)
    # The first failure is reported at once, then nothing within the interval.
    assert len(events.of("error")) == 1 and "disconnected" not in events.of("error")
    events.wait("error", 3, timeout=5)
    reports = events.of("error")
    assert reports[1].startswith("probe -Exception ") and reports[2] == "disconnected"
    time.sleep(0.8)
    assert len(events.of("error")) == 3  # one report per outage
    service.accept_again()
    events.wait("connected", 2)
    assert p.last_disconnect_status is False


# ---- secrets -----------------------------------------------------------------------


@pytest.mark.parametrize("form", [
    PASSWORD,
    json.dumps(PASSWORD)[1:-1],
    json.dumps(PASSWORD, ensure_ascii=False)[1:-1],
    urllib.parse.quote(PASSWORD, safe=""),
    urllib.parse.quote_plus(PASSWORD),
    base64.b64encode(PASSWORD.encode()).decode(),
    base64.urlsafe_b64encode(PASSWORD.encode()).decode().rstrip("="),
    TOKEN,
    urllib.parse.quote(TOKEN, safe=""),
])
def test_secrets_are_masked_in_every_echoed_form(probe, form):
    p, events = probe(connect=False)
    text = "server said: " + form + " (end)"
    assert p.scrub(text) == "server said: ****** (end)"
    p.on_error = None
    p._wirelink_on_error(ValueError(text))
    path = p.logger.path
    p.logger.close()
    logger_module.flush()
    with open(path, encoding="utf-8") as f:
        written = f.read()
    assert form not in written and "******" in written


OTHER_SECRET = "an0ther-Secret"


class PlainSettings:
    """Settings of a plain class, which a script may change after a line was masked."""


def password_set_again(p, monkeypatch):
    p._usersettings.ca_password = OTHER_SECRET


def settings_replaced(p, monkeypatch):
    p._usersettings = types.SimpleNamespace(ca_password=None, technical_analysis_token=OTHER_SECRET)


def password_given_by_the_class(p, monkeypatch):
    monkeypatch.setattr(PlainSettings, "ca_password", property(lambda self: OTHER_SECRET), raising=False)


@pytest.mark.parametrize("change", [password_set_again, settings_replaced, password_given_by_the_class])
def test_secrets_changed_after_a_masked_text_are_the_ones_masked(probe, change, monkeypatch):
    p, _ = probe(connect=False)
    settings = PlainSettings()
    settings.__dict__.update(vars(p._usersettings))
    p._usersettings = settings
    for _ in range(2):
        assert p.scrub(f"{PASSWORD} {OTHER_SECRET}") == f"****** {OTHER_SECRET}"
    change(p, monkeypatch)
    assert p.scrub(f"{PASSWORD} {OTHER_SECRET}") == f"{PASSWORD} ******"


# ---- the facade with a real client module ---------------------------------------------

FACADE_SCRIPT = textwrap.dedent("""
    import sys, types
    import probeclient
    module = types.ModuleType("velmora.quote.hmtape")
    module.Hmtape = probeclient.Probe
    sys.modules["velmora.quote.hmtape"] = module
    import velmora.velmora as facade
    assert facade.Hmtape is probeclient.Probe
    f = facade.Velmora()
    assert isinstance(f.hmtape, probeclient.Probe)
    f.hmtape._usersettings = types.SimpleNamespace(probe_host=None, probe_port=None)
    f.hmtape.start()
    assert f.hmtape._enabled is True
    assert f.logout() is None
    assert f.hmtape._enabled is False and f.hmtape._wirelink.enabled is False
    print("ok")
""")


def test_the_facade_imports_and_drives_a_real_client_module(workdir):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", FACADE_SCRIPT], env=env, capture_output=True,
                          timeout=60, cwd=workdir)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    assert done.stdout.decode().endswith("ok\n")
