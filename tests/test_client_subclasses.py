"""A client that a script subclasses behaves as its base: the seven client
kinds made from a script's subclasses are created, started by a login against
the simulated broker, used and closed. Their methods still find the names of
their own modules (queue, BackgroundLogger, Wirelink, Weblink, records...),
which the script's module does not hold."""
import sys
import types

import pytest

import facade_env
import velmora.velmora as facade_module
from broker.futures import trade_part
from tape_env import wait_until

MODULES = {"hmdeal": "trade", "ovdeal": "trade", "hmtape": "quote", "ovtape": "quote", "eqtape": "quote",
           "hmledger": "account", "ovledger": "account"}
TCP_CLIENTS = ("hmdeal", "ovdeal", "hmtape", "ovtape", "eqtape")
ACTNO = "1234567"
NQ = ("CME", "NQ", "202509", "F", "")


@pytest.fixture
def script(monkeypatch):
    """A script's module: it imports the seven client classes and subclasses each."""
    lines = []
    for name, cls in zip(facade_env.CLIENTS, facade_env.CLASSES):
        lines += [f"from velmora.{MODULES[name]}.{name} import {cls}", f"class My{cls}({cls}):", "    pass"]
    module = types.ModuleType("trader_script")
    monkeypatch.setitem(sys.modules, module.__name__, module)
    exec(compile("\n".join(lines), "trader_script.py", "exec"), module.__dict__)
    return module


def test_subclassed_clients_start_work_and_close(workdir, api, account_service, securities_service,
                                                 foreign_futures_service, script, monkeypatch, errors):
    api.set_service("eqtape", *securities_service.address)
    account_service.add_users(api)
    for cls in facade_env.CLASSES:
        monkeypatch.setattr(facade_module, cls, getattr(script, "My" + cls))
    facade = facade_module.Velmora()
    facade.on_error = errors.append
    clients = {name: getattr(facade, name) for name in facade_env.CLIENTS}
    assert {type(client).__module__ for client in clients.values()} == {"trader_script"}
    try:
        assert facade_env.login(facade, api).ok
        for name in TCP_CLIENTS:
            wait_until(lambda: clients[name]._wirelink.connected)
        assert clients["hmtape"].query_tick_data_trade("TXFA5").error == "查無資料"
        foreign_futures_service.set_foreign_quote(NQ, trade_part(price=7.5))
        exchange, symbol, ym, cp, strike = NQ
        assert clients["ovtape"].query_tick_data_trade(exchange, symbol, ym, strike, cp).data.lastprice == 7.5
        assert clients["eqtape"].query_base_data("2330").data.stock_code == "2330"
        assert clients["hmledger"].get_margin(ACTNO, "TWD").data.actno == ACTNO
        assert [p.client_account for p in clients["ovledger"].get_position(ACTNO).data] == [ACTNO]
        assert errors == []
    finally:
        facade.logout()
    assert all(client._enabled is False for client in clients.values())
