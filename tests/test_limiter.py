"""The fixed-window request limiter and its console trace."""
import contextlib
import io
import sys
import types

import pytest

from velmora.core import limiter
from velmora.core.limiter import Limiter


@pytest.fixture
def clock(monkeypatch):
    """The limiter's clock in milliseconds, set by the test."""
    state = types.SimpleNamespace(ms=1_000_000.0)
    monkeypatch.setattr(limiter, "time", types.SimpleNamespace(time=lambda: state.ms / 1000.0))
    return state


def run(lim, clock, offsets):
    start, results = clock.ms, []
    for offset in offsets:
        clock.ms = start + offset
        results.append(lim.check_count_by_minute())
    return results


def test_unlimited_reads_no_clock(capsys, clock):
    lim = Limiter(0, 1000)
    assert run(lim, clock, [0, 1, 2]) == [True, True, True]
    assert lim._start_time is None and capsys.readouterr().out == ""


@pytest.mark.parametrize("limit,offsets,results,trace", [
    (2, [0, 100, 200, 1000.5], [True, True, False, True],
     ["ms : 0 count = 1", "ms : 100.0 count = 2", "ms : 200.0 count = 2", "ms : 0 count = 1"]),
    (1, [0, 999], [True, False], ["ms : 0 count = 1", "ms : 999.0 count = 1"]),
    (1, [0, 999.5], [True, True], ["ms : 0 count = 1", "ms : 0 count = 1"]),
    (-1, [0, 5], [False, False], ["ms : 0 count = 0", "ms : 0 count = 0"]),
    (1, [0, 10, 20, 30, 1000], [True, False, False, False, True],
     ["ms : 0 count = 1", "ms : 10.0 count = 1", "ms : 20.0 count = 1", "ms : 30.0 count = 1",
      "ms : 0 count = 1"]),
])
def test_window_decisions_and_trace(capsys, clock, limit, offsets, results, trace):
    lim = Limiter(limit, 1000)
    assert run(lim, clock, offsets) == results
    assert capsys.readouterr().out.splitlines() == trace


def test_clock_set_back_keeps_window_open(capsys, clock):
    lim = Limiter(1, 1000)
    assert run(lim, clock, [0, -500]) == [True, False]
    assert capsys.readouterr().out.splitlines()[-1] == "ms : -500.0 count = 1"


def test_attributes_and_trace_hook():
    lim = Limiter(countm_max=3, minute_MAX=60000)
    assert (lim._Countm_MAX, lim._minute_MAX, lim._Countm, lim._start_time) == (3, 60000, 0, None)
    seen = []
    lim.onTracem = seen.append
    lim.check_count_by_minute()
    assert seen == ["ms : 0 count = 1"]


class Recorder:
    """A stand-in for sys.stdout that keeps each write apart."""

    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append(text)
        return len(text)


def test_trace_goes_to_the_current_stdout_as_print_writes_it(monkeypatch, clock):
    lim = Limiter(2, 1000)
    first, second = Recorder(), Recorder()
    monkeypatch.setattr("sys.stdout", first)
    lim.check_count_by_minute()
    monkeypatch.setattr("sys.stdout", second)
    clock.ms += 250.5
    lim.check_count_by_minute()
    assert first.writes == ["ms : 0 count = 1", "\n"]
    assert second.writes == ["ms : 250.5 count = 2", "\n"]
    monkeypatch.setattr("sys.stdout", None)  # print writes nothing then
    assert lim.check_count_by_minute() is False


def replace_stdout(monkeypatch, lim, recorder):
    monkeypatch.setattr("sys.stdout", recorder)


def replace_write_of_the_stream(monkeypatch, lim, recorder):
    stream = sys.stdout
    monkeypatch.setattr(stream, "write", recorder.write, raising=False)


def replace_write_of_its_class(monkeypatch, lim, recorder):
    monkeypatch.setattr("sys.stdout", Recorder())
    monkeypatch.setattr(Recorder, "write", lambda self, text: recorder.writes.append(text))


def hook_on_the_instance(monkeypatch, lim, recorder):
    lim.onTracem = lambda message: recorder.writes.extend([message, "\n"])


def hook_on_the_class(monkeypatch, lim, recorder):
    monkeypatch.setattr(Limiter, "onTracem", lambda self, message: recorder.writes.extend([message, "\n"]))


@pytest.mark.parametrize("change", [replace_stdout, replace_write_of_the_stream, replace_write_of_its_class,
                                    hook_on_the_instance, hook_on_the_class])
def test_a_change_between_two_checks_is_followed(monkeypatch, capsys, clock, change):
    lim = Limiter(2, 1000)
    monkeypatch.setattr("sys.stdout", Recorder())
    lim.check_count_by_minute()
    recorder = Recorder()
    change(monkeypatch, lim, recorder)
    lim.check_count_by_minute()
    assert recorder.writes == ["ms : 0.0 count = 2", "\n"]


def test_redirect_stdout_gets_the_trace(capsys, clock):
    lim = Limiter(2, 1000)
    lim.check_count_by_minute()
    recorder = Recorder()
    with contextlib.redirect_stdout(recorder):
        lim.check_count_by_minute()
    lim.check_count_by_minute()
    assert recorder.writes == ["ms : 0.0 count = 2", "\n"]
    assert capsys.readouterr().out.splitlines() == ["ms : 0 count = 1", "ms : 0.0 count = 2"]


def test_a_lost_stdout_fails_as_print_does(monkeypatch, clock):
    monkeypatch.delattr("sys.stdout")
    with pytest.raises(RuntimeError, match="lost sys.stdout"):
        Limiter(2, 1000).check_count_by_minute()


def test_trace_follows_a_replaced_print_and_a_subclass_hook(monkeypatch, capsys, clock):
    printed = []
    monkeypatch.setattr("builtins.print", lambda *args, **kw: printed.append((args, kw)))
    Limiter(1, 1000).check_count_by_minute()
    assert printed == [(("ms : 0 count = 1",), {})]
    monkeypatch.undo()

    class Quiet(Limiter):
        def onTracem(self, message):
            printed.append(message)
    Quiet(1, 1000).check_count_by_minute()
    assert printed[-1] == "ms : 0 count = 1" and capsys.readouterr().out == ""


@pytest.mark.parametrize("elapsed", [
    0.5, 1e-4, 0.00012345, 3.0000000000000004, 12.345703125, 999.0, 123456789.123, 1e15 + 0.5,
    1e16, 2.5e17, 5e-05, -0.0001, -1e-05, -1e16, float("-inf"), float("nan"), -0.0,
])
def test_elapsed_is_written_as_the_interpreter_writes_it(capsys, monkeypatch, elapsed):
    ms = types.SimpleNamespace(value=1000.0)
    monkeypatch.setattr(limiter, "time", types.SimpleNamespace(time=lambda: ms.value / 1000.0))
    lim = Limiter(5, 10**18)
    lim.check_count_by_minute()
    now = ms.value / 1000.0 * 1000
    lim._start_time = now - elapsed  # a window start whose distance from now is `elapsed`
    lim.check_count_by_minute()
    expected = now - (now - elapsed)
    assert capsys.readouterr().out.splitlines()[-1] == f"ms : {expected} count = 2"


@pytest.mark.parametrize("settings", [
    dict(count=True, start=None),       # a bool count, a fresh window
    dict(count=1, start=5),             # an int window start
    dict(count=10**30, start=None),     # a count beyond 64 bits
    dict(count=1.0, start=None),        # a float count
])
def test_numbers_of_other_kinds_follow_the_interpreters_arithmetic(capsys, clock, settings):
    lim = Limiter(10**40, 10**12)
    lim._Countm, lim._start_time = settings["count"], settings["start"]
    now = clock.ms / 1000.0 * 1000
    count, start = settings["count"], settings["start"]
    start = now if start is None else start
    elapsed = now - start
    if count == 0:
        elapsed = 0
    assert lim.check_count_by_minute() is True
    assert lim._Countm == count + 1 and type(lim._Countm) is type(count + 1)
    assert capsys.readouterr().out == f"ms : {elapsed} count = {count + 1}\n"


def test_an_integer_clock_gives_integer_elapsed(capsys, monkeypatch):
    seconds = types.SimpleNamespace(now=1000)
    monkeypatch.setattr(limiter, "time", types.SimpleNamespace(time=lambda: seconds.now))
    lim = Limiter(3, 10000)
    lim.check_count_by_minute()
    seconds.now = 1002
    lim.check_count_by_minute()
    assert capsys.readouterr().out.splitlines() == ["ms : 0 count = 1", "ms : 2000 count = 2"]
    assert lim._start_time == 1000000 and type(lim._start_time) is int


@pytest.mark.parametrize("countm_max, minute_MAX, error, name", [
    ("x", 1000, TypeError, "countm_max"),
    (None, 1000, TypeError, "countm_max"),
    ("10", 1000, TypeError, "countm_max"),
    (float("nan"), 1000, ValueError, "countm_max"),
    (10, "1000", TypeError, "minute_MAX"),
    (10, None, TypeError, "minute_MAX"),
])
def test_a_limit_or_window_that_is_no_number_is_refused_at_once(countm_max, minute_MAX, error, name):
    with pytest.raises(error, match=name):
        Limiter(countm_max, minute_MAX)


class PropertyCount:
    """A count kept apart from the instance, through a property of the class."""

    def install(self, monkeypatch):
        kept = {}
        monkeypatch.setattr(Limiter, "_Countm", property(lambda self: kept.get(id(self), 0),
                                                         lambda self, value: kept.__setitem__(id(self), value)),
                            raising=False)
        self.kept = kept


def test_a_property_put_on_the_class_after_checks_is_followed(monkeypatch, capsys, clock):
    lim = Limiter(3, 1000)
    lim.check_count_by_minute()
    count = PropertyCount()
    count.install(monkeypatch)
    assert lim.check_count_by_minute() is True
    assert count.kept == {id(lim): 1} and lim.__dict__["_Countm"] == 1
    assert capsys.readouterr().out.splitlines() == ["ms : 0 count = 1", "ms : 0 count = 1"]


@pytest.mark.parametrize("shadow_write", [False, True])
def test_the_interpreters_text_stream_gets_the_trace_as_print_writes_it(monkeypatch, clock, shadow_write):
    raw = io.BytesIO()
    stream = io.TextIOWrapper(raw, encoding="ascii", line_buffering=True)
    recorder = Recorder()
    if shadow_write:
        stream.write = recorder.write
    monkeypatch.setattr("sys.stdout", stream)
    lim = Limiter(2, 1000)
    lim.check_count_by_minute()
    clock.ms += 2.5
    lim.check_count_by_minute()
    if shadow_write:
        assert recorder.writes == ["ms : 0 count = 1", "\n", "ms : 2.5 count = 2", "\n"]
    else:
        assert raw.getvalue() == b"ms : 0 count = 1\nms : 2.5 count = 2\n"
