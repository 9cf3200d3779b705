"""The account clients' life: construction, start with its connection test,
the server operations and close, for the domestic and the foreign twin."""
import pytest

from broker.web import WebServer
from ledger_env import TWINS, log_lines, server
from velmora.core.logger import BackgroundLogger
from velmora.core.weblink import HttpResponse

BOTH = pytest.mark.parametrize("name", sorted(TWINS))
NOT_ALLOWED = "不允許操作!"


@BOTH
def test_construction_sets_six_members_and_opens_nothing(workdir, name):
    client = TWINS[name].cls()
    assert list(vars(client).items()) == [
        ("on_error", None), ("on_connected", None), ("on_disconnected", None),
        ("_usersettings", None), ("logger", None), ("_enabled", False)]
    assert not hasattr(client, "weblink") and not hasattr(client, "_limmiter")
    assert not (workdir / "logs").exists()


@BOTH
def test_help_texts(name):
    module, cls = TWINS[name].module, TWINS[name].cls
    assert module.__doc__ == {"hmledger": "內期帳務", "ovledger": "外期帳務"}[name] + \
        "\n提供保證金.未平倉.即時部位查詢"
    for method, text in [("get_current_server", "目前連結主機"), ("get_server_list", "透過可連結主機"),
                         ("set_sever_by_name", "透過主機名稱切換連結主機"), ("close", "關閉物件"),
                         ("get_margin", "查詢保證金"), ("get_position", "查詢即時部位"),
                         ("get_unliquidation", "查詢未平倉彙總")]:
        assert getattr(cls, method).__doc__.rstrip().endswith(text)


@BOTH
def test_a_client_never_started_refuses_everything_quietly(workdir, web, ledger_events, name):
    client = ledger_events.wire(TWINS[name].cls())
    assert client.get_current_server() == (False, NOT_ALLOWED)
    assert client.get_server_list() == (False, NOT_ALLOWED)
    assert client.set_sever_by_name("main") is None
    assert client.close() is None
    assert client.get_position("1234567").error == NOT_ALLOWED
    assert ledger_events.errors == [NOT_ALLOWED, NOT_ALLOWED, "不允許連線", NOT_ALLOWED]
    assert web.requests == []
    assert not (workdir / "logs").exists()


@BOTH
def test_start_tests_the_service_and_reports_the_outcome(workdir, web, ledger_events, make_ledger,
                                                         name):
    client = make_ledger(name, start=False, hmledger_limit_counts=7, ovledger_limit_counts=7)
    assert client.start() is None
    assert ledger_events == [("connected",)]
    [test] = web.requests
    assert (test.method, test.target) == ("HEAD", "/")
    assert (client.weblink.url, client.weblink.path) == (web.url, "/WS_GetJson")
    assert (client.weblink.systemcode, client.weblink.timeout) == ("API", 30)
    assert (client._limmiter._Countm_MAX, client._limmiter._minute_MAX) == (7, 60000)
    assert client._enabled is True
    assert client.logger.path == str(workdir / "logs" / TWINS[name].log)
    assert log_lines(workdir, TWINS[name].log) == [
        f"connect server -{web.url} "
        "HttpResponse(ok=True, statuscode=200, errormessage='', data=None)"]
    assert client.get_current_server() == web.url
    assert client.get_server_list() is client._usersettings.__dict__[name + "_server_list"]


@BOTH
def test_start_disabled_reports_once_and_tests_nothing(workdir, web, ledger_events, make_ledger,
                                                       name):
    client = make_ledger(name, start=False, **{"auth_" + name: False})
    client.start()
    assert ledger_events == [("error", "不允許連線")]
    assert web.requests == []
    assert log_lines(workdir, TWINS[name].log) == []
    assert client.weblink is not None and client.logger is not None
    assert client._limmiter is not None
    assert client.get_current_server() == (False, NOT_ALLOWED)
    assert client.set_sever_by_name("main") is None
    assert log_lines(workdir, TWINS[name].log) == ["set_severbyname main begin"]
    assert client.weblink.url == web.url


@BOTH
def test_start_without_an_address_reports_and_logs_in_the_twin_order(workdir, web, ledger_events,
                                                                     make_ledger, name):
    client = make_ledger(name, start=False, **{name + "_default_serverip": None})
    seen = []
    client.on_error = lambda text: seen.append((text, log_lines(workdir, TWINS[name].log)))
    client.start()
    logged_first = name == "ovledger"
    assert seen == [("不允許連線", ["不允許連線"] if logged_first else [])]
    assert log_lines(workdir, TWINS[name].log) == ["不允許連線"]
    assert web.requests == []
    assert client._enabled is True and client.weblink.url is None
    assert client.get_current_server() is None


@BOTH
def test_start_against_a_failing_service_stays_enabled(workdir, web, ledger_events, make_ledger,
                                                       name):
    client = make_ledger(name, start=False)
    web.switch("/", "HEAD", status=500)
    client.start()
    assert ledger_events == [("error", "連線失敗"), ("disconnected",)]
    assert log_lines(workdir, TWINS[name].log) == [
        f"connect server -{web.url} "
        "HttpResponse(ok=False, statuscode=500, errormessage='', data=None)"]
    assert client._enabled is True


@BOTH
def test_start_with_empty_callbacks_writes_the_same_lines(workdir, web, make_ledger, name):
    client = make_ledger(name, start=False)
    client.on_error = client.on_connected = client.on_disconnected = None
    web.switch("/", "HEAD", status=404)
    client.start()
    assert log_lines(workdir, TWINS[name].log)[0].startswith(f"connect server -{web.url} ")


@BOTH
def test_a_raising_callback_reaches_the_caller(workdir, web, make_ledger, name):
    client = make_ledger(name, start=False)

    def broken():
        raise ValueError("script bug")

    client.on_connected = broken
    with pytest.raises(ValueError, match="script bug"):
        client.start()


@BOTH
def test_server_switch_by_name(workdir, web, ledger_events, make_ledger, name):
    client = make_ledger(name)
    with WebServer() as other:
        # The map is the settings' own: an entry the script adds is found.
        servers = client.get_server_list()
        servers["backup"] = server("backup", other.url + "/ignored/path")
        result = client.set_sever_by_name("backup")
        assert isinstance(result, HttpResponse) and result.ok is True
        assert [r.target for r in other.requests] == ["/", "/"]
        assert client.get_current_server() == other.url + "/ignored/path"
    assert ledger_events == [("connected",)]
    assert log_lines(workdir, TWINS[name].log)[-2:] == [
        "set_severbyname backup begin", "set_severbyname OK"]


@BOTH
def test_server_switch_to_a_dead_server_switches_anyway(workdir, web, ledger_events, make_ledger,
                                                        name):
    client = make_ledger(name)
    dead = WebServer().start()
    dead_url = dead.url
    dead.stop()
    client.get_server_list()["dead"] = server("dead", dead_url)
    result = client.set_sever_by_name("dead")
    assert result.ok is False and result.statuscode == ""
    assert client.get_current_server() == dead_url
    assert ledger_events == [("error", "連線失敗"), ("disconnected",)]
    assert log_lines(workdir, TWINS[name].log)[-1] == "set_severbyname OK"


@BOTH
@pytest.mark.parametrize("servername", ["nowhere", ["unhashable"]])
def test_server_switch_to_an_unknown_name_changes_nothing(workdir, web, ledger_events, make_ledger,
                                                          name, servername):
    client = make_ledger(name)
    assert client.set_sever_by_name(servername) is False
    assert ledger_events.errors == [TWINS[name].unknown_server]
    assert web.requests == [] and client.get_current_server() == web.url
    assert log_lines(workdir, TWINS[name].log)[-1] == f"set_severbyname {servername} begin"


@BOTH
def test_close_disables_and_closes_the_log_but_keeps_the_rest(workdir, web, ledger_events,
                                                              make_ledger, name):
    client = make_ledger(name)
    weblink, limiter, settings = client.weblink, client._limmiter, client._usersettings
    assert client.close() is None
    assert client.close() is None
    assert (client.weblink, client._limmiter, client._usersettings) == (weblink, limiter, settings)
    assert client._enabled is False
    client.logger.log("after close")
    assert "after close" not in log_lines(workdir, TWINS[name].log)
    assert client.get_server_list() == (False, NOT_ALLOWED)
    assert client.get_position("1234567").error == NOT_ALLOWED


@BOTH
def test_a_second_start_closes_the_first_log(workdir, web, make_ledger, monkeypatch, name):
    opened = []

    class Recording:
        def __init__(self, directory, log_file_name):
            self.inner = BackgroundLogger(directory, log_file_name=log_file_name)
            self.closed = 0
            opened.append(self)

        def log(self, text):
            self.inner.log(text)

        def close(self):
            self.closed += 1
            self.inner.close()

    monkeypatch.setattr(TWINS[name].module, "BackgroundLogger", Recording)
    client = make_ledger(name)
    client.start()
    assert [logger.closed for logger in opened] == [1, 0]
    client.close()
    assert [logger.closed for logger in opened] == [1, 1]
