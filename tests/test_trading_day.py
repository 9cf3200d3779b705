"""A whole trading day of one logged-in script against the simulated broker
while the broker misbehaves: every TCP service is killed and restarted,
reset, and silenced once, and the web API answers slowly once. Each desk
(day_desks.py) checks its client as the day goes; at the end nothing pushed,
reported or filled is lost or doubled, every query got its own answer, and
logout leaves no thread, socket or file of the package."""
import importlib.util
import threading

import pytest

from day_desks import DESKS
from day_env import FAULTS, Broker, Stream, footprint_before_login, left_after_logout, login

# Three rounds of faults; in each, every service meets another one, at once.
ROUNDS = (
    {"order": "kill", "futures": "reset", "securities": "silence"},
    {"order": "reset", "futures": "silence", "securities": "kill"},
    {"order": "silence", "futures": "kill", "securities": "reset"},
)
SLOW_ROUND = 1  # the round in which the web API answers one request slowly
SLOW_SECONDS = 1.0


def present(desk):
    return importlib.util.find_spec(desk.module) is not None


def strike(broker, desks, faults):
    """Applies one round's faults to every service that has clients, at once."""
    threads = []
    for kind, fault in faults.items():
        clients = [desk.client for desk in desks if desk.kind == kind]
        if clients:
            threads.append(threading.Thread(target=FAULTS[fault], args=(broker.services[kind], clients)))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


@pytest.mark.parametrize("desk", DESKS, ids=[desk.name for desk in DESKS])
def test_every_client_takes_part_in_the_day(desk):
    pytest.importorskip(desk.module, reason=f"{desk.module} is not built yet: the day runs without it")


def test_a_trading_day_under_faults(workdir):
    with Broker(workdir) as broker:
        trade_the_day(broker, footprint_before_login())


def trade_the_day(broker, before):
    """Logs in, trades the day through the faults, logs out, and checks that
    the facade, still held, left nothing open since `before`."""
    errors = Stream()
    facade = login(broker, errors.add)
    try:
        desks = [desk(broker, facade) for desk in DESKS if present(desk)]
        for desk in desks:
            desk.open()
        for desk in desks:
            desk.work("morning")
        for number, faults in enumerate(ROUNDS):
            strike(broker, desks, faults)
            slow = broker.web.switch(broker.accounts.path, delay=SLOW_SECONDS, times=1) \
                if number == SLOW_ROUND else None
            label = "after " + ", ".join(f"{kind} {fault}" for kind, fault in faults.items())
            for desk in desks:
                desk.work(label)
            if slow is not None and any(desk.kind is None for desk in desks):
                assert slow.used == 1, "the slow answer was never given"
        for desk in desks:
            desk.close_of_day()
            if desk.kind is not None:
                assert len(desk.lines) == 1 + len(ROUNDS), f"{desk.name} did not lose every line"
    except AssertionError as failure:
        failure.add_note("what the clients reported, last first:\n" + "\n".join(errors.snapshot()[::-1][:30]))
        raise
    finally:
        facade.logout()
    left = left_after_logout(broker, before)
    assert left.nothing, f"left after logout: {left}"
