"""Catalogue loading at login and the catalogue, contract and account queries,
end to end against the simulated web API."""
import json

import pytest

import velmora.velmora as facade_module
from velmora.product.exchange import EXCHANGES
from velmora.product.hmcatalog import Hmcatalogs, HmcatalogInfo
from velmora.product.hmseries import Hmseries
from velmora.product.ovcatalog import Ovcatalogs
from velmora.product.ovseries import Ovseries

from facade_env import log_lines, login

REGISTRIES = {
    "/X72": (Hmcatalogs, "Hmcatalogs"),
    "/codebook": (Ovcatalogs, "Ovcatalogs"),
    "/exchange": (EXCHANGES, "EXCHANGES"),
}
PREFIXES = {
    "/X72": "_ini_products x72 -Exception ",
    "/codebook": "_ini_products codebook -Exception ",
    "/exchange": "_ini_products exchange -Exception ",
}


def registry(route):
    cls, name = REGISTRIES[route]
    return getattr(cls, name)


def test_login_loads_the_three_catalogues(workdir, api, facade, errors, fresh_registries):
    assert login(facade, api).ok
    products = facade.get_domestic_products()
    assert products is Hmcatalogs.Hmcatalogs
    assert list(products) == ["TXF", "MXF", "TXO"]
    assert products["TXF"].contract_size == 200.0
    assert list(facade.get_foreign_products()) == ["CME|ES", "CBT|YM"]
    assert facade.get_foreign_products() is Ovcatalogs.Ovcatalogs
    exchanges = facade.get_exchanges()
    assert exchanges is EXCHANGES.EXCHANGES and exchanges["CBT"].name == "Chicago Board of Trade"
    assert errors == []
    # Each catalogue request posts the JSON of the empty text.
    for route in ("/X72", "/codebook", "/exchange"):
        (request,) = api.server.requests_to("/KVTX_webapi" + route)
        assert request.body == b'""'


def test_codebook_names_the_first_account_with_encoded_values(workdir, web, facade,
                                                              fresh_registries):
    from broker.webapi import WebApi
    api = WebApi(web)
    accounts = [{"company": "B&1 X", "actno": "A=1#", "signid": "S", "alloworder": True,
                 "groupno": ""},
                {"company": "B2", "actno": "A2", "signid": "S", "alloworder": True,
                 "groupno": ""}]
    api.add_user("u1", "pw", accounts=accounts)
    assert facade.login(api.url, "u1", "pw", "p", "c").ok
    (request,) = web.requests_to("/KVTX_webapi/codebook")
    assert request.raw_query == "brokerid=B%261%20X&actno=A%3D1%23"
    assert request.query == {"brokerid": ["B&1 X"], "actno": ["A=1#"]}
    assert list(Ovcatalogs.Ovcatalogs) == ["CME|ES", "CBT|YM"]


def test_ordinary_codes_look_the_same_on_the_wire(workdir, api, facade):
    assert login(facade, api).ok
    (request,) = api.server.requests_to("/KVTX_webapi/codebook")
    assert request.target == "/KVTX_webapi/codebook?brokerid=F000000&actno=1234567"


def test_repeated_kind_id_keeps_the_later_record_at_the_first_position(workdir, api, facade,
                                                                       fresh_registries):
    api.products.append(dict(api.products[0], name="later"))
    assert login(facade, api).ok
    assert list(Hmcatalogs.Hmcatalogs) == ["TXF", "MXF", "TXO"]
    assert Hmcatalogs.Hmcatalogs["TXF"].name == "later"


def test_empty_reply_gives_a_new_empty_registry(workdir, api, facade, errors, fresh_registries):
    old = {"OLD": object()}
    Hmcatalogs.Hmcatalogs = old
    api.products = []
    assert login(facade, api).ok
    assert Hmcatalogs.Hmcatalogs == {} and Hmcatalogs.Hmcatalogs is not old
    assert old != {}  # the old dict is replaced, not emptied
    assert list(EXCHANGES.EXCHANGES) == ["CME", "CBT"]
    assert errors == []


BAD_REPLIES = [
    # (switch arguments, what is reported: None = nothing, else the error text)
    (dict(status=500), None),
    (dict(status=200, body="<html>not json"), "Expecting value: line 1 column 1 (char 0)"),
    (dict(status=200, body="5"), "'int' object is not iterable"),
]


@pytest.mark.parametrize("route", list(REGISTRIES))
@pytest.mark.parametrize("switch, reported", BAD_REPLIES)
def test_a_bad_reply_keeps_the_previous_catalogue(workdir, api, errors, route, switch,
                                                  reported, fresh_registries):
    first = facade_module.Velmora()
    assert login(first, api).ok
    before = registry(route)
    assert before
    first.logout()

    api.server.switch("/KVTX_webapi" + route, **switch)
    second = facade_module.Velmora()
    second.on_error = errors.append
    assert login(second, api).ok
    assert registry(route) is before
    expected = [] if reported is None else [PREFIXES[route] + reported]
    assert errors == expected
    assert [line for line in log_lines(workdir) if line.startswith("_ini_products")] == expected
    # The other two blocks still ran.
    for other in REGISTRIES:
        if other != route:
            assert len(api.server.requests_to("/KVTX_webapi" + other)) == 2
    second.logout()


@pytest.mark.parametrize("route, drop, text", [
    ("/X72", "strike_price_decimal_locator", "'strike_price_decimal_locator'"),
    ("/codebook", "currency", "'currency'"),
    ("/exchange", "country", "'country'"),
])
def test_an_element_without_a_key_keeps_the_previous_catalogue(workdir, api, facade, errors,
                                                               route, drop, text,
                                                               fresh_registries):
    cls, name = REGISTRIES[route]
    old = {"kept": True}
    setattr(cls, name, old)
    rows = {"/X72": api.products, "/codebook": api.foreign_products,
            "/exchange": api.exchanges}[route]
    del rows[1][drop]
    assert login(facade, api).ok
    assert registry(route) is old
    assert errors == [PREFIXES[route] + text]


def test_foreign_product_with_a_non_text_symbol_keeps_the_previous_catalogue(
        workdir, api, facade, errors, fresh_registries):
    api.foreign_products.append(dict(api.foreign_products[0], symbol=5))
    old = Ovcatalogs.Ovcatalogs
    assert login(facade, api).ok
    assert Ovcatalogs.Ovcatalogs is old
    assert len(errors) == 1 and errors[0].startswith("_ini_products codebook -Exception ")


def test_no_account_reports_the_bare_prefix(workdir, api, facade, errors, fresh_registries):
    api.users["u1"].accounts = []
    old = Ovcatalogs.Ovcatalogs
    assert login(facade, api).ok
    assert errors == ["_ini_products codebook -Exception "]
    assert "_ini_products codebook -Exception " in log_lines(workdir)
    assert Ovcatalogs.Ovcatalogs is old
    assert list(EXCHANGES.EXCHANGES) == ["CME", "CBT"]
    response = facade.get_foreign_contracts("CME", "ES", "F")
    assert (response.ok, response.error, response.data) == (False, "", None)
    assert errors[-1] == "get_foreign_contracts -Exception "


# --------------------------------------------------------------------------
# Queries


def test_queries_without_login(workdir, api, facade):
    def check():
        assert facade.get_domestic_products() is None
        assert facade.get_foreign_products() is None
        assert facade.get_exchanges() is None
        assert facade.get_accounts() is None
        for response in (facade.get_domestic_contracts("TXF", "F"),
                         facade.get_domestic_product_info("TXF")):
            assert (response.ok, response.error, response.data) == (False, "尚未登入", None)
        response = facade.get_foreign_contracts("CME", "ES", "F")
        assert (response.ok, response.error, response.data) == (False, "尚未登入或未有外期權限",
                                                                None)
    check()
    assert login(facade, api).ok
    facade.logout()
    check()


@pytest.mark.parametrize("ovdeal, ovtape, allowed", [(False, True, True), (True, False, True),
                                                     (False, False, False)])
def test_foreign_catalogues_need_a_foreign_permission(workdir, api, facade, ovdeal, ovtape,
                                                      allowed):
    api.users["u1"].settings.update(auth_ovdeal=ovdeal, auth_ovtape=ovtape)
    assert login(facade, api).ok
    assert (facade.get_foreign_products() is Ovcatalogs.Ovcatalogs) == allowed
    assert (facade.get_exchanges() is EXCHANGES.EXCHANGES) == allowed
    if not allowed:
        assert facade.get_foreign_products() is None and facade.get_exchanges() is None
        response = facade.get_foreign_contracts("CME", "ES", "F")
        assert (response.ok, response.error) == (False, "尚未登入或未有外期權限")


def test_accounts_in_reply_order_new_list_each_time(workdir, web, facade):
    from broker.webapi import WebApi
    api = WebApi(web)
    api.add_user("u1", "pw", accounts=[
        {"company": "B", "actno": actno, "signid": "S", "alloworder": True, "groupno": ""}
        for actno in ("A3", "A1", "A2")])
    assert facade.login(api.url, "u1", "pw", "p", "c").ok
    first = facade.get_accounts()
    assert first == ["A3", "A1", "A2"]
    first.append("X")
    assert facade.get_accounts() == ["A3", "A1", "A2"]


def test_domestic_contracts(workdir, api, facade, errors):
    assert login(facade, api).ok
    response = facade.get_domestic_contracts("TXF", "F")
    assert response.ok and response.error == ""
    assert [type(r) for r in response.data] == [Hmseries, Hmseries]
    assert response.data[0].prod_id == "TXFA5"
    response = facade.get_domestic_contracts("TXO", "O")
    assert [r.prod_id for r in response.data] == ["TXO22500A5"]
    (request,) = api.server.requests_to("/KVTX_webapi/X71M")
    assert request.target == "/KVTX_webapi/X71M?kind_id=TXO" and request.body == b'""'
    empty = facade.get_domestic_contracts("MXF", "F")
    assert (empty.ok, empty.error, empty.data) == (True, "", [])
    assert errors == []
    lines = [line for line in log_lines(workdir) if line.startswith("get_domestic_contracts")]
    assert lines == [
        "get_domestic_contracts -symbol TXF", "get_domestic_contracts -HmseriesResponse 2",
        "get_domestic_contracts -symbol TXO", "get_domestic_contracts -HmseriesResponse 1",
        "get_domestic_contracts -symbol MXF", "get_domestic_contracts -HmseriesResponse 0"]


@pytest.mark.parametrize("symbol, type_, error", [
    ("TX", "F", "請輸入正確商品代碼"),
    ("TXF", "f", "請輸入正確類別"),
    ("TXF", "", "請輸入正確類別"),
])
def test_domestic_contracts_refusals(workdir, api, facade, errors, symbol, type_, error):
    assert login(facade, api).ok
    response = facade.get_domestic_contracts(symbol, type_)
    assert (response.ok, response.error, response.data) == (False, error, None)
    assert log_lines(workdir)[-1] == "get_domestic_contracts -symbol " + symbol
    assert errors == [] and not api.server.requests_to("/KVTX_webapi/X71MF")


def test_domestic_contracts_symbol_is_encoded(workdir, api, facade):
    assert login(facade, api).ok
    api.contracts[("T&X=F", "F")] = api.contracts[("TXF", "F")]
    response = facade.get_domestic_contracts("T&X=F", "F")
    assert response.ok and len(response.data) == 2
    (request,) = api.server.requests_to("/KVTX_webapi/X71MF")
    assert request.raw_query == "kind_id=T%26X%3DF"


@pytest.mark.parametrize("call, route, prefix", [
    (lambda f: f.get_domestic_contracts("TXF", "F"), "/X71MF",
     "get_domestic_contracts -Exception "),
    (lambda f: f.get_foreign_contracts("CME", "ES", "F"), "/codeseries",
     "get_foreign_contracts -Exception "),
    (lambda f: f.get_domestic_product_info("TXF"), "/Q01",
     "get_domestic_product_info -Exception "),
])
def test_web_query_failures(workdir, api, facade, errors, call, route, prefix):
    assert login(facade, api).ok
    # The web API refuses: its reply text, logged, not reported.
    switch = api.fail(route, status=503, body="busy")
    response = call(facade)
    assert (response.ok, response.error, response.data) == (False, "busy", None)
    assert log_lines(workdir)[-1] == prefix + "busy"
    assert errors == []
    switch.remove()
    # A reply that cannot be read: logged and reported with the error's text.
    api.answer(route, json.dumps([{"unexpected": 1}]))
    response = call(facade)
    assert (response.ok, response.data) == (False, None)
    assert response.error.startswith("'")          # the missing key
    assert errors == [prefix + response.error]
    assert log_lines(workdir)[-1] == prefix + response.error


def test_domestic_contracts_with_a_symbol_that_is_not_text(workdir, api, facade, errors):
    assert login(facade, api).ok
    response = facade.get_domestic_contracts(12345, "F")
    assert (response.ok, response.data) == (False, None)
    assert errors == ["get_domestic_contracts -Exception " + response.error]


def test_foreign_contracts(workdir, api, facade, errors):
    assert login(facade, api).ok
    response = facade.get_foreign_contracts("CME", "ES", "F")
    assert response.ok and [type(r) for r in response.data] == [Ovseries, Ovseries]
    assert [r.monthyear for r in response.data] == ["202503", "202506"]
    (request,) = api.server.requests_to("/KVTX_webapi/codeseries")
    assert request.target == ("/KVTX_webapi/codeseries?brokerid=F000000&actno=1234567"
                              "&exchange=CME&symbol=ES&type=F")
    assert log_lines(workdir)[-2:] == ["get_foreign_contracts -exchange CME symbol ES type F",
                                       "get_foreign_contracts -CodeseriesResponse 2"]
    # Values that would change the request are encoded, not passed through.
    response = facade.get_foreign_contracts("CME", "ES&type=O", "F")
    assert (response.ok, response.data) == (True, [])
    request = api.server.requests_to("/KVTX_webapi/codeseries")[-1]
    assert request.query["symbol"] == ["ES&type=O"] and request.query["type"] == ["F"]
    assert errors == []


def test_domestic_product_info(workdir, api, facade, errors):
    assert login(facade, api).ok
    response = facade.get_domestic_product_info("  TXF \t")
    assert response.ok and [type(r) for r in response.data] == [HmcatalogInfo]
    assert response.data[0].tickvalue == 1.0
    (request,) = api.server.requests_to("/KVTX_webapi/Q01")
    assert request.json() == {"product": "TXF"}
    assert log_lines(workdir)[-2:] == ["get_domestic_product_info -product TXF",
                                       "get_domestic_product_info -response 1"]
    for blank in ("   ", "", None):
        response = facade.get_domestic_product_info(blank)
        assert (response.ok, response.error, response.data) == (False, "請輸入商品代碼", None)
    assert log_lines(workdir)[-1] == "get_domestic_product_info -response 1"
    response = facade.get_domestic_product_info(5)
    assert (response.ok, response.data) == (False, None)
    assert errors == ["get_domestic_product_info -Exception " + response.error]
