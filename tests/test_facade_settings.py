"""UserSettings and account: the login reply as objects; parse_version."""
import pytest

from velmora.core.wireplan import Server
from velmora.velmora import UserSettings, account, parse_version

from broker.webapi import WebApi

ATTRIBUTES = [
    "url", "ca_path", "ca_password", "userid", "checkmode", "signid", "auth_hmledger",
    "auth_ovledger", "auth_hmtape", "auth_ovtape", "auth_eqtape", "auth_hmdeal", "auth_ovdeal",
    "hmdeal_limit_counts", "ovdeal_limit_counts", "hmledger_limit_counts",
    "ovledger_limit_counts", "hmtpae_max_reg_counts", "ovtpae_max_reg_counts", "accounts",
    "hmledger_server_list", "ovledger_server_list", "hmdeal_server_list", "ovdeal_server_list",
    "hmtape_server_list", "ovtape_server_list", "eqtape_server_list",
    "hmledger_default_serverip", "hmledger_default_serverport", "ovledger_default_serverip",
    "ovledger_default_serverport", "hmtape_default_serverip", "hmtape_default_serverport",
    "ovtape_default_serverip", "ovtape_default_serverport", "eqtape_default_serverip",
    "eqtape_default_serverport", "hmdeal_default_serverip", "hmdeal_default_serverport",
    "ovdeal_default_serverip", "ovdeal_default_serverport", "intervalSeconds",
    "api_currenvesion", "test_mode", "technical_analysis_ip", "technical_analysis_token",
]


class _FakeServer:
    host, port, url = "127.0.0.1", 9, "http://127.0.0.1:9"

    def route(self, *args):
        pass


@pytest.fixture
def reply():
    api = WebApi(_FakeServer())
    user = api.add_user("u1", "pw", signid="S1", accounts=[
        {"company": "B1", "actno": "A1", "signid": "S1", "alloworder": True, "groupno": "G"},
        {"company": "B2", "actno": "A2", "signid": "S1", "alloworder": False, "groupno": "G"},
    ])
    return api.login_reply(user)


def test_settings_hold_every_value_unchanged_in_order(reply):
    reply["extra"] = {"ignored": True}
    reply["hmdeal_default_serverport"] = "7000"     # stored as it comes
    s = UserSettings(reply)
    assert list(vars(s)) == ATTRIBUTES
    assert (s.url, s.ca_path, s.ca_password) == ("", "", "")
    assert s.hmdeal_default_serverport == "7000"
    assert s.hmtape_server_list["main"].ip == reply["hmtpae_server_list"][0]["ip"]
    assert s.ovtape_server_list["main"].port == reply["ovtpae_server_list"][0]["port"]
    assert isinstance(s.hmtape_server_list["main"], Server)
    assert s.intervalSeconds == reply["api_intervalseconds"]
    assert s.api_currenvesion == reply["api_currenversion"]
    assert s.eqtape_server_list == {}
    assert list(s.accounts) == ["A1", "A2"]
    second = s.accounts["A2"]
    assert isinstance(second, account)
    assert vars(second) == {"company": "B2", "actno": "A2", "signid": "S1",
                            "alloworder": False, "groupno": "G"}


def test_repeated_account_and_server_keep_first_position_with_later_values(reply):
    a1 = dict(reply["accounts"][0])
    reply["accounts"].append(dict(a1, company="B9"))
    reply["hmdeal_server_list"] = [{"name": "x", "ip": "h1", "port": 1},
                                   {"name": "y", "ip": "h2", "port": 2},
                                   {"name": "x", "ip": "h3", "port": 3}]
    s = UserSettings(reply)
    assert list(s.accounts) == ["A1", "A2"] and s.accounts["A1"].company == "B9"
    assert list(s.hmdeal_server_list) == ["x", "y"] and s.hmdeal_server_list["x"].ip == "h3"


def test_empty_accounts_still_make_settings(reply):
    reply["accounts"] = []
    assert UserSettings(reply).accounts == {}


@pytest.mark.parametrize("change, error, text", [
    (lambda r: r.pop("hmtpae_server_list") and r.update(hmtape_server_list=[]), KeyError,
     "'hmtpae_server_list'"),
    (lambda r: r.pop("api_currenversion"), KeyError, "'api_currenversion'"),
    (lambda r: r["accounts"][1].pop("groupno"), KeyError, "'groupno'"),
    (lambda r: r["ovdeal_server_list"][0].pop("port"), KeyError, "'port'"),
    (lambda r: r.update(accounts=["A1"]), TypeError, "data"),
    (lambda r: r.update(accounts=5), TypeError, "not iterable"),
])
def test_missing_or_malformed_parts_refuse_the_reply(reply, change, error, text):
    change(reply)
    with pytest.raises(error, match=text):
        UserSettings(reply)


@pytest.mark.parametrize("cls", [UserSettings, account])
def test_only_a_plain_dict_is_accepted(reply, cls):
    class Sub(dict):
        pass

    for bad in (Sub(reply), [reply], None, "{}"):
        with pytest.raises(TypeError, match="data"):
            cls(bad)


@pytest.mark.parametrize("text, number", [("1.2.3", 123), ("1.10.0", 1100), ("2.0", 20),
                                          ("1.9.9", 199), ("10", 10)])
def test_parse_version(text, number):
    assert parse_version(text) == number
    assert parse_version(version_str=text) == number


@pytest.mark.parametrize("text", ["1.2a", "", "v1"])
def test_parse_version_refuses_what_is_not_a_number(text):
    with pytest.raises(ValueError):
        parse_version(text)
