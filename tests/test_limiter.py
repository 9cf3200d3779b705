"""The fixed-window request limiter and its console trace."""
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
