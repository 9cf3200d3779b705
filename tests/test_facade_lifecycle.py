"""The facade's life: construction, the clients it owns and drives, the error
forwarders, _callback and logout."""
import threading

import pytest

import velmora
import velmora.velmora as facade_module
from velmora.core import logger as logger_module

from facade_env import CLIENTS, CLOSE_ORDER, log_lines, login


def test_constructor_prints_the_version_and_starts_nothing(workdir, capsys, stand_ins):
    journal = stand_ins()
    first = facade_module.Velmora()
    second = facade_module.Velmora()
    out = capsys.readouterr().out
    assert out == f"The package version is {velmora.__version__}\n" * 2
    assert not (workdir / "logs").exists()
    assert (first.on_error, first.login_status_flag, first.test_mode) == (None, False, False)
    assert (first._usersettings, first.logger, first.weblink) == (None, None, None)
    # Seven clients each, created in order, none shared, none started.
    assert [getattr(first, name).name for name in CLIENTS] == list(CLIENTS)
    assert all(getattr(first, n) is not getattr(second, n) for n in CLIENTS)
    assert [event for event in journal if event[0] in ("start", "close")] == []


def test_missing_client_modules_leave_their_attributes_empty(workdir):
    # A client whose module is not part of the build is None and skipped.
    f = facade_module.Velmora()
    for name, cls in zip(CLIENTS, ("Hmdeal", "Ovdeal", "Hmtape", "Ovtape", "Eqtape",
                                   "Hmledger", "Ovledger")):
        assert (getattr(f, name) is None) == (getattr(facade_module, cls) is None)
    assert f.logout() is None


def test_logout_before_login_closes_every_client_quietly(workdir, stand_ins):
    journal = stand_ins()
    f = facade_module.Velmora()
    assert f.logout() is None
    assert f.logout() is None
    assert journal == [("close", name) for name in CLOSE_ORDER] * 2
    assert f.login_status_flag is False
    assert not (workdir / "logs").exists()


def test_login_wires_in_three_passes_and_logout_closes(workdir, api, stand_ins, errors):
    journal = stand_ins()
    f = facade_module.Velmora()
    f.on_error = errors.append
    assert login(f, api).ok
    settings = f._usersettings
    wiring = [event for event in journal if event[0] in ("on_error", "_usersettings", "start")]
    assert wiring == ([("on_error", n) for n in CLIENTS] + [("_usersettings", n) for n in CLIENTS]
                      + [("start", n) for n in CLIENTS])
    for name in CLIENTS:
        client = getattr(f, name)
        assert client._usersettings is settings
        assert client.on_error == getattr(f, name + "_on_error")
    journal.clear()
    hmtape = f.hmtape
    f.logout()
    f.logout()
    assert journal == [("close", name) for name in CLOSE_ORDER] * 2
    assert log_lines(workdir).count("logout") == 1
    assert (f.login_status_flag, f._usersettings, f.logger) == (False, None, None)
    assert f.weblink is not None
    # The same client objects serve the next login.
    assert login(f, api).ok
    assert f.hmtape is hmtape and hmtape.started == 2


def test_disabled_account_clients_report_through_the_forwarders(workdir, api, stand_ins, errors):
    stand_ins()
    api.users["u1"].settings.update(auth_hmledger=False, auth_ovledger=False)
    f = facade_module.Velmora()
    f.on_error = errors.append
    assert login(f, api).ok
    assert errors == ["hmledger_on_error 不允許連線", "ovledger_on_error 不允許連線"]
    assert "hmledger_on_error 不允許連線" in log_lines(workdir)
    f.logout()


@pytest.mark.parametrize("name", CLIENTS)
def test_forwarder_logs_and_passes_one_text(workdir, api, errors, stand_ins, name):
    stand_ins()  # the clients' own reports are not this test's business
    facade = facade_module.Velmora()
    facade.on_error = errors.append
    forwarder = getattr(facade, name + "_on_error")
    forwarder("before login")          # no log yet: on_error only
    assert login(facade, api).ok
    forwarder(ValueError("broken pipe"))
    facade.on_error = None
    forwarder("log only")
    facade.logout()
    facade.on_error = errors.append
    forwarder("after logout")
    prefix = name + "_on_error "
    assert errors == [prefix + "before login", prefix + "broken pipe", prefix + "after logout"]
    lines = [line for line in log_lines(workdir) if line.startswith(prefix)]
    assert lines == [prefix + "broken pipe", prefix + "log only"]


def test_callback_keeps_script_errors_from_the_caller(workdir, api, facade):
    assert facade._callback(None) is None
    assert facade._callback(lambda a, b: None, 1, 2) is None
    seen = []
    facade._callback(lambda *args: seen.append(args), "x", 2)
    assert seen == [("x", 2)]

    def broken():
        raise ValueError("script bug")

    facade._callback(broken)              # before login: no log, no error
    assert login(facade, api).ok
    assert facade._callback(broken) is None
    assert "_callback script bug" in log_lines(workdir)

    def interrupted():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        facade._callback(interrupted)


def test_failed_client_start_rolls_back(workdir, api, stand_ins, errors):
    journal = stand_ins(fail_start="hmtape")
    f = facade_module.Velmora()
    f.on_error = errors.append
    result = login(f, api)
    assert (result.ok, result.error) == (False, "hmtape cannot start")
    assert errors == ["login -Exception hmtape cannot start"]
    starts = [n for event, n in journal if event == "start"]
    assert starts == ["hmdeal", "ovdeal", "hmtape"]
    # Everything started is closed again; the facade is not logged in.
    assert [n for event, n in journal if event == "close"] == list(CLOSE_ORDER)
    assert f.login_status_flag is False
    assert "login -Exception hmtape cannot start" in log_lines(workdir)
    assert "login -OK" not in log_lines(workdir)


def test_retry_after_failed_start_starts_from_clean(workdir, api, stand_ins, monkeypatch):
    stand_ins(fail_start="eqtape")
    f = facade_module.Velmora()
    assert not login(f, api).ok
    # Next time every client starts.
    eqtape = f.eqtape
    monkeypatch.setattr(type(eqtape), "start", lambda self: None)
    assert login(f, api).ok
    assert f.login_status_flag is True
    assert f.hmdeal.started == 2
    f.logout()


def test_logout_closes_every_client_even_when_one_raises(workdir, api, stand_ins):
    journal = stand_ins(fail_close="ovdeal")
    f = facade_module.Velmora()
    assert login(f, api).ok
    journal.clear()
    with pytest.raises(RuntimeError, match="ovdeal cannot close"):
        f.logout()
    assert [n for event, n in journal if event == "close"] == list(CLOSE_ORDER)
    assert (f.login_status_flag, f._usersettings, f.logger) == (False, None, None)
    lines = log_lines(workdir)
    assert lines[-2:] == ["logout", "logout -Exception ovdeal ovdeal cannot close"]


@pytest.mark.parametrize("record, fields", [
    ("LoginResponse", [("ok", bool), ("error", str)]),
    ("HmseriesResponse", [("ok", bool), ("error", str), ("data", "Hmseries")]),
    ("OvseriesResponse", [("ok", bool), ("error", str), ("data", "Ovseries")]),
    ("HmcatalogInfoResponse", [("ok", bool), ("error", str), ("data", "HmcatalogInfo")]),
])
def test_response_records(record, fields):
    import dataclasses
    import typing

    cls = getattr(facade_module, record)
    declared = [(f.name, f.type) for f in dataclasses.fields(cls)]
    assert [name for name, _ in declared] == [name for name, _ in fields]
    for (_, declared_type), (_, expected) in zip(declared, fields):
        if isinstance(expected, str):      # a list of that catalogue record
            assert typing.get_origin(declared_type) is list
            assert typing.get_args(declared_type) == (getattr(facade_module, expected),)
        else:
            assert declared_type is expected
    with pytest.raises(TypeError):        # every field is required
        cls(ok=True)


def test_an_interrupt_while_closing_is_not_lost(workdir, api, stand_ins, monkeypatch):
    stand_ins(fail_close="hmdeal")          # an ordinary error comes first
    f = facade_module.Velmora()
    assert login(f, api).ok

    def interrupted(self):
        raise KeyboardInterrupt

    monkeypatch.setattr(type(f.hmtape), "close", interrupted)
    with pytest.raises(KeyboardInterrupt):
        f.logout()
    assert (f.login_status_flag, f._usersettings, f.logger) == (False, None, None)


# ---- with the real account clients ------------------------------------------------------

def account_clients_present():
    return facade_module.Hmledger is not None and facade_module.Ovledger is not None


real_account_clients = pytest.mark.skipif(not account_clients_present(),
                                          reason="the account client modules are not built")


@real_account_clients
def test_account_clients_start_at_login_and_close_at_logout(workdir, api, account_service, facade,
                                                            errors):
    account_service.add_users(api)
    actno = "1234567"
    for _ in range(2):                    # the same client objects serve every login
        assert login(facade, api).ok
        for name in ("hmledger", "ovledger"):
            client = getattr(facade, name)
            assert client._usersettings is facade._usersettings and client._enabled is True
            assert client.on_error == getattr(facade, name + "_on_error")
        assert facade.hmledger.get_margin(actno, "TWD").data.actno == actno
        assert [p.client_account for p in facade.ovledger.get_position(actno).data] == [actno]
        assert facade.hmledger.get_position("0000000").error == "該帳號不允許操作!"
        facade.logout()
        assert facade.hmledger._enabled is False and facade.ovledger._enabled is False
    assert errors == ["hmledger_on_error 該帳號不允許操作!"] * 2
    assert facade.ovledger.get_margin(actno).error == "不允許操作!"
    assert len(api.server.requests_to("/", "HEAD")) == 4
    logger_module.flush()
    for name in ("hmledger", "ovledger"):
        with open(workdir / "logs" / f"{name}.txt", encoding="utf-8") as log:
            assert sum("connect server -" in line for line in log) == 2


@real_account_clients
def test_real_account_clients_report_through_the_forwarders(workdir, api, facade, errors):
    api.users["u1"].settings.update(auth_hmledger=False)
    api.server.switch("/", "HEAD", status=503)
    assert login(facade, api).ok
    assert errors == ["hmledger_on_error 不允許連線", "ovledger_on_error 連線失敗"]
    assert facade.ovledger._enabled is True            # a failed test leaves it enabled
    lines = log_lines(workdir)
    assert "hmledger_on_error 不允許連線" in lines and "ovledger_on_error 連線失敗" in lines

# ---- one login or logout at a time --------------------------------------------------


def on_threads(count, target):
    threads = [threading.Thread(target=target) for _ in range(count)]
    for thread in threads:
        thread.start()
    return threads


def test_logout_waits_for_a_login_in_progress(workdir, api, web, stand_ins, errors):
    journal = stand_ins()
    f = facade_module.Velmora()
    f.on_error = errors.append
    web.switch("/KVTX_webapi/login", delay=0.5)
    results = []
    [login_thread] = on_threads(1, lambda: results.append(login(f, api)))
    assert web.wait_for_requests(1)  # the login is under way, waiting for its reply
    f.logout()
    # The login finished first; the logout then closed what it started.
    assert not login_thread.is_alive()
    login_thread.join()
    assert results[0].ok
    assert (f.login_status_flag, f._usersettings, f.logger) == (False, None, None)
    events = [(event, name) for event, name in journal if event in ("start", "close")]
    assert events == [("start", n) for n in CLIENTS] + [("close", n) for n in CLOSE_ORDER]
    lines = log_lines(workdir)
    assert lines[-2:] == ["login -OK", "logout"]
    assert errors == []


def test_concurrent_logins_one_runs_the_others_are_refused(workdir, api, web, stand_ins, errors):
    journal = stand_ins()
    f = facade_module.Velmora()
    f.on_error = errors.append
    web.switch("/KVTX_webapi/login", delay=0.5)
    results = []
    threads = on_threads(1, lambda: results.append(login(f, api)))
    assert web.wait_for_requests(1)  # the first is under way, its log made: three more now
    threads += on_threads(3, lambda: results.append(login(f, api)))
    for thread in threads:
        thread.join()
    assert sorted((r.ok, r.error) for r in results) == [(False, "已經登入")] * 3 + [(True, "")]
    assert len(web.requests_to("/KVTX_webapi/login")) == 1
    assert [name for event, name in journal if event == "start"] == list(CLIENTS)
    assert errors == ["login -已經登入"] * 3
    logger = f.logger
    f.logout()
    # One log all along: every line of the four logins and the logout is in it.
    assert logger is not None
    lines = log_lines(workdir)
    assert lines.count("login -OK") == 1 and lines.count("login -已經登入") == 3
    assert lines[-1] == "logout"


def test_logout_from_a_callback_during_logout_does_not_wait(workdir, api, stand_ins, monkeypatch):
    # A client's callback thread asks for a logout while the script's own
    # logout is closing that client and waiting for its thread.
    journal = stand_ins()
    f = facade_module.Velmora()
    assert login(f, api).ok
    hmtape = f.hmtape
    done = []

    def close_waiting_for_a_callback_thread():
        callback = threading.Thread(target=lambda: done.append(f.logout()))
        callback.start()
        callback.join(10)
        assert not callback.is_alive(), "a logout on the callback's thread waited for this one"

    monkeypatch.setattr(hmtape, "close", close_waiting_for_a_callback_thread, raising=False)
    f.logout()
    assert done == [None]
    assert (f.login_status_flag, f.logger) == (False, None)
