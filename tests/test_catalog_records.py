"""Catalogue records: one web API row in, one record out; the registries."""
import collections
import dataclasses
import importlib
import os
import subprocess
import sys
from typing import Optional

import pytest

PRODUCT = [("kind_id", str), ("name", str), ("stock_id", str), ("subtype", str),
           ("contract_size", float), ("strike_price_decimal_locator", int)]
INFO = [(name, str) for name in (
    "product_type", "product_code", "contract_type", "contract_size", "order_decimal_places",
    "name", "stock_code", "initial_margin", "currency", "maintenance_margin")] + [
    ("tickvalue", Optional[float])]
CONTRACT = [("prod_id", str), ("month", str), ("cp", str), ("stikeprice", float),
            ("maxprice", float), ("minprice", float), ("premium", float), ("divdate", str)]
FOREIGN_PRODUCT = [(name, str) for name in (
    "exchange", "symbol", "type", "name", "shortname", "country", "currency")]
FOREIGN_CONTRACT = [(name, str) for name in (
    "exchange", "symbol", "type", "monthyear", "strikeprice", "cp", "lasttradedate",
    "firsttradedate", "deliverydate")]
EXCHANGE = [(name, str) for name in ("exchange", "name", "country", "currency")]

# module, class, is a data class, docstring, declared fields
RECORDS = [
    ("hmcatalog", "Hmcatalog", True, "內期商品", PRODUCT),
    ("x72", "X72", False, "內期商品", PRODUCT),
    ("hmcatalog", "HmcatalogInfo", True, "內期商品資訊", INFO),
    ("hmseries", "Hmseries", True, "內期商品合約檔", CONTRACT),
    ("x71", "X71", False, "內期商品合約檔", CONTRACT),
    ("ovcatalog", "Ovcatalog", True, "外期商品", FOREIGN_PRODUCT),
    ("codebook", "CODEBOOK", False, "外期商品", FOREIGN_PRODUCT),
    ("ovseries", "Ovseries", True, "外期商品合約檔", FOREIGN_CONTRACT),
    ("codeseries", "CODESERIES", False, "外期商品合約檔", FOREIGN_CONTRACT),
    ("exchange", "EXCHANGE", False, "外期交易所物件 ", EXCHANGE),
]
IDS = [f"{module}.{name}" for module, name, *_ in RECORDS]


def record_class(module, name):
    return getattr(importlib.import_module(f"velmora.product.{module}"), name)


def row_for(fields):
    """A row holding a distinct value of a mixed kind under every key, plus an extra key."""
    kinds = [lambda i: f"v{i}", lambda i: i * 100, lambda i: None, lambda i: i + 0.5,
             lambda i: ["nested", i]]
    row = {name: kinds[i % len(kinds)](i) for i, (name, _) in enumerate(fields)}
    row["extra_key"] = "ignored"
    return row


@pytest.mark.parametrize("module,name,is_dataclass,doc,fields", RECORDS, ids=IDS)
def test_good_row_stores_every_value_unconverted(module, name, is_dataclass, doc, fields):
    cls = record_class(module, name)
    row = row_for(fields)
    for record in (cls(row), cls(data=row)):
        assert list(vars(record)) == [field for field, _ in fields]
        for field, _ in fields:
            assert getattr(record, field) is row[field]
    assert cls.__doc__ == doc
    assert cls.__annotations__ == dict(fields)
    for field, _ in fields:
        with pytest.raises(AttributeError):
            getattr(cls, field)
    assert dataclasses.is_dataclass(cls) is is_dataclass


@pytest.mark.parametrize("module,name,is_dataclass,doc,fields", RECORDS, ids=IDS)
def test_equality_repr_and_hash(module, name, is_dataclass, doc, fields):
    cls = record_class(module, name)
    row = {field: f"{field}-value" for field, _ in fields}
    first, second = cls(row), cls(dict(row))
    if is_dataclass:
        assert first == second and repr(first) == repr(second)
        assert repr(first) == f"{name}(" + ", ".join(
            f"{field}='{field}-value'" for field, _ in fields) + ")"
        assert first.__eq__(object()) is NotImplemented
        assert cls.__match_args__ == tuple(field for field, _ in fields)
        assert [f.name for f in dataclasses.fields(cls)] == [field for field, _ in fields]
        with pytest.raises(TypeError):
            {first}
        setattr(second, fields[0][0], "changed")
        assert first != second
    else:
        assert first != second and first == first
        assert len({first, second}) == 2
        assert repr(first).startswith(f"<velmora.product.{module}.{name} object at 0x")


@pytest.mark.parametrize("module,name,is_dataclass,doc,fields", RECORDS, ids=IDS)
def test_missing_key_fails_at_the_first_one_in_field_order(module, name, is_dataclass, doc,
                                                           fields):
    cls = record_class(module, name)
    required = [field for field, _ in fields if field != "tickvalue"]
    for index, missing in enumerate(required):
        row = {field: field for field in required if field != missing}
        unfinished = cls.__new__(cls)
        with pytest.raises(KeyError) as caught:
            unfinished.__init__(row)
        assert caught.value.args == (missing,)
        # What was read before the missing key stays set on the discarded object.
        assert list(vars(unfinished)) == required[:index]


class RowDict(dict):
    pass


@pytest.mark.parametrize("module,name,is_dataclass,doc,fields", RECORDS, ids=IDS)
@pytest.mark.parametrize("bad", [
    lambda row: None, lambda row: list(row), lambda row: str(row), RowDict,
    collections.OrderedDict, lambda row: collections.defaultdict(str, row)],
    ids=["None", "list", "str", "dict-subclass", "OrderedDict", "defaultdict"])
def test_data_must_be_exactly_a_dict(module, name, is_dataclass, doc, fields, bad):
    # Subclasses are refused even when they hold every key.
    with pytest.raises(TypeError, match='"data"'):
        record_class(module, name)(bad({field: field for field, _ in fields}))


@pytest.mark.parametrize("module,name,is_dataclass,doc,fields", RECORDS, ids=IDS)
def test_exactly_one_argument(module, name, is_dataclass, doc, fields):
    cls = record_class(module, name)
    row = {field: field for field, _ in fields}
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        cls(row, row)
    with pytest.raises(TypeError):
        cls(row=row)


def test_worked_examples():
    from velmora.product.hmcatalog import Hmcatalog
    from velmora.product.hmseries import Hmseries
    product = Hmcatalog({"kind_id": "TXF", "name": "臺指", "stock_id": "", "subtype": "I",
                         "contract_size": 200, "strike_price_decimal_locator": 0})
    assert repr(product) == ("Hmcatalog(kind_id='TXF', name='臺指', stock_id='', subtype='I', "
                             "contract_size=200, strike_price_decimal_locator=0)")
    assert type(product.contract_size) is int
    contract = Hmseries({"prod_id": "TXFK5", "month": "202511", "cp": None, "stikeprice": 0,
                         "maxprice": 28360, "minprice": 23204, "premium": 25782,
                         "divdate": "20251119"})
    assert repr(contract) == (
        "Hmseries(prod_id='TXFK5', month='202511', cp=None, stikeprice=0, maxprice=28360, "
        "minprice=23204, premium=25782, divdate='20251119')")


def test_strikeprice_spelling_is_refused_for_domestic_contracts():
    from velmora.product.hmseries import Hmseries
    row = {"prod_id": "TXO18000L5", "month": "202512", "cp": "C", "strikeprice": 18000,
           "maxprice": 1, "minprice": 0, "premium": 1, "divdate": "20251217"}
    unfinished = Hmseries.__new__(Hmseries)
    with pytest.raises(KeyError) as caught:
        unfinished.__init__(row)
    assert caught.value.args == ("stikeprice",)
    assert vars(unfinished) == {"prod_id": "TXO18000L5", "month": "202512", "cp": "C"}


@pytest.mark.parametrize("present,value", [(False, None), (True, None), (True, 1.0), (True, 5)])
def test_tickvalue_is_the_one_optional_key(present, value):
    from velmora.product.hmcatalog import HmcatalogInfo
    row = {field: 1000 for field, _ in INFO if field != "tickvalue"}
    if present:
        row["tickvalue"] = value
    info = HmcatalogInfo(row)
    assert info.tickvalue == value and type(info.tickvalue) is type(value)
    assert info.initial_margin == 1000  # declared text, kept as the number sent


REGISTRIES = [
    ("hmcatalog", "Hmcatalogs", True),
    ("x72", "X72S", False),
    ("ovcatalog", "Ovcatalogs", True),
    ("codebook", "CODEBOOKS", False),
    ("exchange", "EXCHANGES", False),
]


def test_registries_are_empty_dicts_right_after_import():
    names = "; ".join(
        f"from velmora.product.{module} import {name}; assert {name}.{name} == {{}} "
        f"and type({name}.{name}) is dict" for module, name, _ in REGISTRIES)
    subprocess.run([sys.executable, "-c", names], check=True, env=dict(os.environ))


@pytest.mark.parametrize("module,name,is_dataclass", REGISTRIES)
def test_registry_is_one_class_attribute_shared_by_every_importer(module, name, is_dataclass):
    first = importlib.import_module(f"velmora.product.{module}")
    registry = getattr(first, name)
    again = __import__(f"velmora.product.{module}", fromlist=[name])
    assert getattr(again, name) is registry
    saved = getattr(registry, name)
    try:
        replacement = {"key": "value"}
        setattr(registry, name, replacement)
        assert getattr(importlib.import_module(f"velmora.product.{module}"), name).__dict__[
            name] is replacement
    finally:
        setattr(registry, name, saved)
    assert dataclasses.is_dataclass(registry) is is_dataclass
    if is_dataclass:
        # The registry attribute is no field: instances take nothing and all compare equal.
        assert dataclasses.fields(registry) == ()
        assert registry() == registry() and repr(registry()) == f"{name}()"
        with pytest.raises(TypeError):
            registry({})
    else:
        assert registry.__doc__ is None


@pytest.mark.parametrize("module,names", [
    ("hmcatalog", {"dataclass", "Optional", "Hmcatalog", "HmcatalogInfo", "Hmcatalogs"}),
    ("x72", {"X72", "X72S"}),
    ("hmseries", {"dataclass", "Hmseries"}),
    ("x71", {"X71"}),
    ("ovcatalog", {"dataclass", "Ovcatalog", "Ovcatalogs"}),
    ("codebook", {"CODEBOOK", "CODEBOOKS"}),
    ("ovseries", {"dataclass", "Ovseries"}),
    ("codeseries", {"CODESERIES"}),
    ("exchange", {"EXCHANGE", "EXCHANGES"}),
])
def test_module_names(module, names):
    loaded = importlib.import_module(f"velmora.product.{module}")
    assert {name for name in vars(loaded) if not name.startswith("_")} == names
    if "dataclass" in names:
        assert loaded.dataclass is dataclasses.dataclass
    if "Optional" in names:
        assert loaded.Optional is Optional
