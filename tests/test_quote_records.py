"""Quote records: field lists in, records out, by the Python constructors and
by the native maker that the market-data clients use (reached through the
records modules' private `_native_record` hook)."""
import dataclasses
import importlib

import pytest

from velmora.core.common import Common

TEXT, REAL, WHOLE = "text", "real", "whole"  # kept, parsed as float, parsed as int


def book(bid_price, bid_qty, ask_price, ask_qty, levels):
    """Declared order: all bid prices, bid quantities, ask prices, ask quantities."""
    return ([(f"{bid_price}{k}", 2 * k - 1, REAL) for k in range(1, levels + 1)]
            + [(f"{bid_qty}{k}", 2 * k, WHOLE) for k in range(1, levels + 1)]
            + [(f"{ask_price}{k}", 2 * k + 2 * levels - 1, REAL) for k in range(1, levels + 1)]
            + [(f"{ask_qty}{k}", 2 * k + 2 * levels, WHOLE) for k in range(1, levels + 1)])


TRADE_HEAD = [("commodityid", 0, TEXT), ("infotime", 1, TEXT), ("matchprice", 2, REAL),
              ("matchquantity", 3, WHOLE), ("matchtotalqty", 4, WHOLE), ("matchbuycnt", 5, WHOLE),
              ("matchsellcnt", 6, WHOLE), ("matchtime", 7, TEXT)]
SETTLE = ([("commodityid", 0, TEXT)]
          + [(name, p, REAL) for p, name in enumerate(
              ["period_high_price", "period_low_price", "daily_high_price", "daily_low_price",
               "open_price", "last_bid_price", "last_ask_price", "close_price"], 1)]
          + [(name, p, WHOLE) for p, name in enumerate(
              ["total_bid_orders", "total_bid_volume", "total_ask_orders", "total_ask_volume",
               "total_trades", "total_trade_volume", "merged_bid_orders", "merged_bid_volume",
               "merged_ask_orders", "merged_ask_volume", "merged_volume"], 9)]
          + [("settlement_price", 20, REAL), ("open_interest", 21, WHOLE),
             ("block_trade_volume", 22, WHOLE)])
BASIC = ["stock_code", "product_name", "industry", "security_type", "stock_abnormal_code",
         "reference_price", "upper_limit_price", "lower_limit_price", "non_10_denomination",
         "abnormal_recommendation_note", "special_abnormal_security_note", "day_trading_note",
         "exempt_short_selling_note", "exempt_borrowing_short_selling_note",
         "matching_cycle_seconds", "foreign_stock_identifier", "trading_unit",
         "trading_currency_code"]
OTC_BASIC = BASIC[:5] + ["stock_type"] + BASIC[5:15] + BASIC[16:]
TICK = ([("stock_code", 0, TEXT), ("match_time", 1, TEXT), ("limit_up_down_note", 2, TEXT),
         ("status_note", 3, TEXT), ("cumulative_volume", 4, WHOLE), ("trade_price", 5, REAL),
         ("trade_volume", 6, WHOLE)]
        + [f for k in range(1, 6) for f in ((f"best_bid_price_{k}", 5 + 2 * k, REAL),
                                             (f"best_bid_volume_{k}", 6 + 2 * k, WHOLE))]
        + [f for k in range(1, 6) for f in ((f"best_ask_price_{k}", 15 + 2 * k, REAL),
                                             (f"best_ask_volume_{k}", 16 + 2 * k, WHOLE))])
CONTRACT_FIELDS = ["exchage", "symbol", "ym", "cp", "strike", "display_denominator",
                   "display_multiply"]


def foreign_levels(side):
    return [f for k in range(1, 11) for f in ((f"{side}DOM{k}Price", 2 * k - 1, REAL),
                                               (f"{side}DOM{k}Volume", 2 * k, WHOLE))]


# module, record, description text (None: the data class's own), fields read by position
KINDS = [
    ("hmrecs", "DTickDataTrade", "成交價揭示", TRADE_HEAD),
    ("hmrecs", "DTickDataHighLow", "最高最低價揭示",
     [("commodityid", 0, TEXT), ("showtime", 1, TEXT), ("dayhighprice", 2, REAL),
      ("daylowprice", 3, REAL)]),
    ("hmrecs", "DTickDataBeforeTrade", "盤前揭示成交價揭示", TRADE_HEAD),
    ("hmrecs", "DTickDataOpen", "開盤價揭示",
     [("commodityid", 0, TEXT), ("opentime", 1, TEXT), ("openprice", 2, REAL),
      ("openquantity", 3, WHOLE)]),
    ("hmrecs", "DIndexData", "現貨價",
     [("index_kind", 0, TEXT), ("index_time", 1, TEXT), ("index_value", 2, REAL)]),
    ("hmrecs", "DTickDataBidOffer", "委託簿揭示",
     [("commodityid", 0, TEXT)] + book("bp", "bq", "sp", "sq", 5)),
    ("hmrecs", "DTickDataBeforeBidOffer", "盤前委託簿揭示",
     [("commodityid", 0, TEXT)] + book("bp", "bq", "sp", "sq", 5)),
    ("hmrecs", "DTickDataSettle", "收盤行情資料訊息含結算價及未平倉合約數", SETTLE),
    ("ovrecs", "FTickDataTrade", "即時成交價量",
     [("total", 1, WHOLE), ("lastprice", 2, REAL), ("lastvolume", 3, WHOLE), ("time", 4, TEXT)]),
    ("ovrecs", "FTickDataBid", "即時最佳買進報價", foreign_levels("Bid")),
    ("ovrecs", "FTickDataOffer", None, foreign_levels("Offer")),
    ("ovrecs", "FTickDataImplied", "即時隱含買賣價量",
     [("ImpliedBidPrice", 1, REAL), ("ImpliedBidVolume", 2, WHOLE),
      ("ImpliedOfferPrice", 3, REAL), ("ImpliedOfferVolume", 4, WHOLE)]),
    ("ovrecs", "FTickDataHighLow", "即時最高最低價", [("High", 1, REAL), ("Low", 2, REAL)]),
    ("ovrecs", "FTickDataOpenclose", "即時開收盤價", [("Opening", 1, REAL), ("Closing", 2, REAL)]),
    ("ovrecs", "FTickDataSettle", "即時結算價", [("CurrStl", 1, REAL), ("NewStl", 2, REAL)]),
    ("eqrecs", "BaseData", "個股基本資料回覆", [(n, p, TEXT) for p, n in enumerate(BASIC)]),
    ("eqrecs", "OTCBaseData", "上櫃股票個股基本資料", [(n, p, TEXT) for p, n in enumerate(OTC_BASIC)]),
    ("eqrecs", "TickData", "個股競價交易即時行情資訊", TICK),
    ("eqrecs", "TickDataOpenClose", "個股競價交易開(收)盤價資料",
     [("stock_code", 0, TEXT), ("open_price", 1, REAL), ("high_price", 2, REAL),
      ("low_price", 3, REAL), ("last_trade_price", 4, REAL), ("cumulative_volume", 5, WHOLE),
      ("time", 6, TEXT)]),
    ("eqrecs", "IndexData", "指數資料",
     [("index_code", 0, TEXT), ("index_time", 1, TEXT), ("latest_index", 2, REAL)]),
]
IDS = [name for _, name, _, _ in KINDS]
# Declared after the positional fields of the table.
TAIL_FIELDS = {"DTickDataTrade": ["matchpricedata", "matchqtydata"]}


def records(module):
    return importlib.import_module(f"velmora.quote.{module}")


def wire(module, texts):
    return [t.encode("big5" if module == "eqrecs" else "utf-8") for t in texts]


def contract(display_denominator="100", display_multiply="1"):
    return records("ovrecs").FContract("CME", "ES", "202512", "0", "F", display_denominator,
                                       display_multiply)


CONTRACT_WIRE = [b"CME", b"ES", b"202512", b"0", b"F", b"100", b"1"]


def build(module, name, data):
    """The record by the Python constructor and by the native maker."""
    cls = getattr(records(module), name)
    if module == "ovrecs":
        return (cls(contract(), data),
                records(module)._native_record(name, wire(module, data), CONTRACT_WIRE))
    return cls(data), records(module)._native_record(name, wire(module, data))


def sample(module, fields):
    """A field list with a distinct value at every position read, and what each gives."""
    size = max(p for _, p, _ in fields) + 1
    data = ["P9"] * size  # position 0 of a foreign part is the tick code, never read
    expected = {}
    for name, p, kind in fields:
        if kind == TEXT:
            data[p] = f"臺{p} " if module != "eqrecs" else f"台{p} "
            expected[name] = data[p]
        elif kind == REAL:
            data[p], expected[name] = f"{p}.25", p + 0.25
        else:
            data[p], expected[name] = str(p), p
    return data, expected


@pytest.mark.parametrize("module,name,doc,fields", KINDS, ids=IDS)
def test_good_list_fills_every_field(module, name, doc, fields):
    data, expected = sample(module, fields)
    declared = [f for f, _, _ in fields] + TAIL_FIELDS.get(name, [])
    if module == "ovrecs":
        declared = CONTRACT_FIELDS + declared
        expected.update(exchage="CME", symbol="ES", ym="202512", cp="F", strike="0",
                        display_denominator=100.0, display_multiply=1.0)
    expected.update({f: [] for f in TAIL_FIELDS.get(name, [])})
    cls = getattr(records(module), name)
    assert [f.name for f in dataclasses.fields(cls)] == declared
    if doc is not None:
        assert cls.__doc__ == doc
    # Fields behind the last position read are ignored.
    for record in build(module, name, data) + build(module, name, data + ["junk", ""]):
        assert type(record) is cls and list(vars(record)) == declared
        for field in declared:
            value = getattr(record, field)
            assert value == expected[field] and type(value) is type(expected[field]), field
    for field in declared:
        with pytest.raises(AttributeError):
            getattr(cls, field)


@pytest.mark.parametrize("module,name,doc,fields", KINDS, ids=IDS)
def test_short_list_yields_no_record(module, name, doc, fields):
    data, _ = sample(module, fields)
    cls = getattr(records(module), name)
    with pytest.raises(IndexError, match="list index out of range"):
        cls(contract(), data[:-1]) if module == "ovrecs" else cls(data[:-1])
    with pytest.raises(IndexError, match="list index out of range"):
        records(module)._native_record(name, wire(module, data[:-1]), CONTRACT_WIRE)


@pytest.mark.parametrize("module,name,doc,fields", KINDS, ids=IDS)
def test_data_must_be_exactly_a_list_and_arguments_bind_like_python(module, name, doc, fields):
    cls = getattr(records(module), name)
    data, _ = sample(module, fields)
    before = [contract()] if module == "ovrecs" else []

    class FieldList(list):
        pass

    for bad in (tuple(data), None, FieldList(data), "".join(data)):
        with pytest.raises(TypeError, match='"data"'):
            cls(*before, bad)
    assert cls(*before, data=data) == cls(*before, data)
    if before:
        assert cls(contract=before[0], data=data) == cls(*before, data)
    # The last keyword name has no UTF-8 form (a lone surrogate).
    for args, kwargs in [((), {}), ((*before, data, data), {}), ((*before, data), {"data": data}),
                         ((*before,), {"fields": data}), ((*before,), {"\ud800": data})]:
        with pytest.raises(TypeError, match=rf"^{name}\.__init__\(\) "):
            cls(*args, **kwargs)


@pytest.mark.parametrize("module,name,doc,fields", KINDS, ids=IDS)
def test_equality_repr_and_hash(module, name, doc, fields):
    data, _ = sample(module, fields)
    first, second = build(module, name, data)
    assert first == second and repr(first) == repr(second)
    field_names = [f.name for f in dataclasses.fields(type(first))]
    assert repr(first) == f"{name}(" + ", ".join(
        f"{f}={getattr(first, f)!r}" for f in field_names) + ")"
    with pytest.raises(TypeError):
        hash(first)
    setattr(second, field_names[-1], "changed")
    assert first != second


@pytest.mark.parametrize("module,first,second", [
    ("hmrecs", "DTickDataBidOffer", "DTickDataBeforeBidOffer"),
    ("hmrecs", "DTickDataTrade", "DTickDataBeforeTrade"),
    ("eqrecs", "BaseData", "OTCBaseData"),
])
def test_records_of_two_classes_are_never_equal(module, first, second):
    data = [str(p) for p in range(30)]
    assert getattr(records(module), first)(data) != getattr(records(module), second)(data)


def test_basic_data_differ_from_position_5_on():
    data = [f"f{p}" for p in range(18)]
    listed, otc = records("eqrecs").BaseData(data), records("eqrecs").OTCBaseData(data)
    assert listed.reference_price == "f5" and otc.stock_type == "f5"
    assert otc.reference_price == "f6" and otc.matching_cycle_seconds == "f15"
    assert listed.trading_unit == otc.trading_unit == "f16"


# ---- conversions ----------------------------------------------------------------

COMMON_TEXTS = ["12", " 12 ", "-7", "+3.0", "1e3", "", "   ", "99999999999", "0012", "1.0"]


@pytest.mark.parametrize("text", ["abc", "12abc", "nan", "inf", "1e400"])
def test_futures_field_that_is_no_number_fails_the_record(text):
    with pytest.raises(ValueError, match="not a number"):
        build("ovrecs", "FTickDataOffer", ["P3"] + [text] * 20)
    with pytest.raises(ValueError, match="not a number"):
        records("hmrecs")._native_record("DTickDataOpen", wire("hmrecs", ["TXF", "0845", text, "1"]))


@pytest.mark.parametrize("text", COMMON_TEXTS)
def test_futures_numbers_are_what_common_parses(text):
    offer = ["P3"] + [text] * 20
    for record in build("ovrecs", "FTickDataOffer", offer):
        assert record.OfferDOM10Price == Common.parse_float(text)
        assert record.OfferDOM10Volume == Common.parse_number(text)
        assert type(record.OfferDOM1Price) is float and type(record.OfferDOM1Volume) is int
    for record in build("hmrecs", "DTickDataOpen", ["TXF", "0845", text, text]):
        assert (record.openprice, record.openquantity) == (Common.parse_float(text),
                                                           Common.parse_number(text))


@pytest.mark.parametrize("text", ["+3.25", "1.9", "0.5"])
def test_futures_count_with_a_fraction_fails_the_record_a_price_reads_it(text):
    with pytest.raises(ValueError, match="not a whole number"):
        build("ovrecs", "FTickDataOffer", ["P3"] + [text] * 20)
    with pytest.raises(ValueError, match="not a whole number"):
        records("hmrecs")._native_record("DTickDataOpen", wire("hmrecs", ["TXF", "0845", "1", text]))
    opened = records("hmrecs")._native_record("DTickDataOpen", wire("hmrecs", ["TXF", "0845", text, "1"]))
    assert opened.openprice == float(text)


def test_futures_number_of_another_type_fails_like_common():
    with pytest.raises(TypeError):
        records("hmrecs").DIndexData(["TXF", "0900", b"1.5"])
    assert records("hmrecs").DIndexData(["TXF", "0900", 7]).index_value == 7.0


@pytest.mark.parametrize("text,whole,real", [
    ("12", 12, 12.0), (" 12 ", 12, 12.0), ("-7", -7, -7.0), ("+3", 3, 3.0), ("007", 7, 7.0),
    ("1_000", 1000, 1000.0), ("１２", 12, 12.0), ("\t5\n", 5, 5.0),
    ("123456789012345678901234567890", 123456789012345678901234567890, 1.2345678901234568e29),
    ("1.5", ValueError, 1.5), ("1e3", ValueError, 1000.0), (" .5 ", ValueError, 0.5),
    ("-0", 0, -0.0), ("2.5e-3", ValueError, 0.0025),
    # No finite number: never stored as a price.
    ("1e400", ValueError, ValueError), ("nan", ValueError, ValueError), (" inf ", ValueError, ValueError),
    ("-Infinity", ValueError, ValueError), ("１e999", ValueError, ValueError),
    ("", ValueError, ValueError), (" ", ValueError, ValueError), ("abc", ValueError, ValueError),
    ("+-1", ValueError, ValueError), ("1e", ValueError, ValueError), (".", ValueError, ValueError),
])
def test_securities_numbers_read_like_int_and_float(text, whole, real):
    for field, position, expected in (("open_price", 1, real), ("cumulative_volume", 5, whole)):
        data = ["2330", "1", "1", "1", "1", "1", "0900"]
        data[position] = text
        if expected is ValueError:
            with pytest.raises(ValueError):
                records("eqrecs").TickDataOpenClose(data)
            with pytest.raises(ValueError):
                records("eqrecs")._native_record("TickDataOpenClose", wire("eqrecs", data))
            continue
        for record in build("eqrecs", "TickDataOpenClose", data):
            value = getattr(record, field)
            assert value == expected and type(value) is type(expected)
            assert repr(value) == repr(expected)


@pytest.mark.parametrize("text", [
    "583.50", "0.1", "0.3", "-0.0", "1.", "-.5", "999999999999999", "99999999999999.9", "0.000000000000001",
    "123456789.012345", "2.675", "1.0000000000000002", "9007199254740993", "0.30000000000000004",
    "4.35", "1234567.891", "-1085.25", "000000000000000001.5",
])
def test_securities_prices_read_to_the_same_double_as_float(text):
    data = ["2330", text, "1", "1", "1", "1", "0900"]
    for record in build("eqrecs", "TickDataOpenClose", data):
        assert repr(record.open_price) == repr(float(text))


def test_securities_numbers_already_numbers_stay():
    record = records("eqrecs").IndexData(["t00", "0900", 5])
    assert record.latest_index == 5.0 and type(record.latest_index) is float
    big = 10 ** 30
    assert records("eqrecs").TickDataOpenClose(["x", 1.5, 2, 3, 4, big, "t"]).cumulative_volume is big


def test_securities_lower_position_decides_which_error():
    data = ["2330", "0900", " ", "0", "1", "", "1"]  # trade_price empty, list short
    with pytest.raises(ValueError):
        records("eqrecs").TickData(data)
    data[5] = "1.5"
    with pytest.raises(IndexError):
        records("eqrecs").TickData(data)


def test_texts_are_kept_as_sent():
    name = "台積電      "
    basic = ["2330", name, "24", "0", " "] + ["1085.50", "1193.50", "977.00", "N"] + [" "] * 9
    python, native = build("eqrecs", "BaseData", basic)
    assert python == native and native.product_name == name and native.reference_price == "1085.50"
    assert native.stock_abnormal_code == " "
    trade = ["TXFK5", "000001000000", "1", "1", "1", "1", "1", "084500123456\n"]
    for record in build("hmrecs", "DTickDataTrade", trade):
        assert record.infotime == "000001000000" and record.matchtime == "084500123456\n"


def test_native_texts_fail_on_bytes_the_service_encoding_cannot_read():
    with pytest.raises(UnicodeDecodeError):
        records("hmrecs")._native_record("DIndexData", [b"\xff", b"0900", b"1"])
    with pytest.raises(UnicodeDecodeError):
        records("eqrecs")._native_record("IndexData", [b"\x81", b"0900", b"1"])


# ---- the domestic trade's series ---------------------------------------------------

HEAD = ["TXFK5", "084500000001", "23000", "1", "100", "5", "6", "084500000001"]


@pytest.mark.parametrize("tail,prices,quantities", [
    ([], [], []),
    (["any text"], [], []),
    (["x", "not a number"], [], []),
    (["x", "1", "100.5"], [], []),
    (["x", "1", "100.5", "2"], [100.5], [2]),
    (["x", "2", "100.5", "2", "101.5"], [100.5, 101.5], [2]),
    (["x", "3", "100.5", "2", "101.5", "3"], IndexError, None),
    (["x", "2", "100.5", "2", "101.5", "3", "102.5", "4"], [100.5, 101.5], [2, 3]),
    (["x", "0", "100.5", "2"], [], []),
    (["x", "-1", "100.5", "2"], [], []),
    (["x", "abc", "100.5", "2"], ValueError, None),
    (["x", "1", "", "abc"], ValueError, None),
])
def test_trade_series(tail, prices, quantities):
    data = HEAD + tail
    if prices in (IndexError, ValueError):
        with pytest.raises(prices):
            records("hmrecs").DTickDataTrade(data)
        with pytest.raises(prices):
            records("hmrecs")._native_record("DTickDataTrade", wire("hmrecs", data))
        return
    for record in build("hmrecs", "DTickDataTrade", data):
        assert record.matchpricedata == prices and record.matchqtydata == quantities
        assert all(type(p) is float for p in record.matchpricedata)
        assert all(type(q) is int for q in record.matchqtydata)


def test_pre_open_trade_reads_nothing_behind_position_7():
    data = HEAD + ["x", "5", "junk"] * 4
    python, native = build("hmrecs", "DTickDataBeforeTrade", data)
    assert python == native and not hasattr(native, "matchpricedata")
    with pytest.raises(IndexError):
        records("hmrecs").DTickDataBeforeTrade(HEAD[:7])


# ---- foreign contracts --------------------------------------------------------------

def test_contract_and_tick_record_forms():
    ovrecs = records("ovrecs")
    key = ovrecs.FContract("CME", "ES", "202512", "6000", "C", 0, 0)
    assert repr(key) == ("FContract(exchage='CME', symbol='ES', ym='202512', strike='6000', "
                         "cp='C', display_denominator=0, display_multiply=0)")
    assert key == ovrecs.FContract(*"CME ES 202512 6000 C".split(), 0, 0)
    assert key != ovrecs.FContract(*"CME ES 202512 6000 C".split(), 0, 1)
    assert ovrecs.FContract(exchage="CME", symbol="ES", ym="202512", strike="6000", cp="C",
                            display_denominator=0, display_multiply=0) == key
    with pytest.raises(TypeError):
        ovrecs.FContract("CME", "ES", "202512", "6000", "C", 0)
    tick = ovrecs.FTickDataHighLow(key, ["P5", "6010.5", "5990.25"])
    assert repr(tick) == ("FTickDataHighLow(exchage='CME', symbol='ES', ym='202512', cp='C', "
                          "strike='6000', display_denominator=0.0, display_multiply=0.0, "
                          "High=6010.5, Low=5990.25)")
    # The record keeps no reference to the contract; the factors apply to nothing.
    key.symbol = "NQ"
    assert tick.symbol == "ES"
    assert ovrecs.FTickDataSettle(contract("4", "100"), ["P7", "1.5", "2"]).CurrStl == 1.5


def test_position_0_never_reaches_the_record():
    ovrecs = records("ovrecs")
    part = ["1200", "6001.5", "3", "093000123"]
    assert ovrecs.FTickDataTrade(contract(), ["P1"] + part) == \
        ovrecs.FTickDataTrade(contract(), ["ZZ"] + part)


def test_native_contract_needs_seven_fields():
    with pytest.raises(IndexError):
        records("ovrecs")._native_record("FTickDataHighLow", [b"P5", b"1", b"2"], CONTRACT_WIRE[:6])
    native = records("ovrecs")._native_record("FTickDataHighLow", [b"P5", b"1", b"2"],
                                              CONTRACT_WIRE + [b"ignored"])
    assert native == records("ovrecs").FTickDataHighLow(contract(), ["P5", "1", "2"])


def test_contract_without_the_fields_fails():
    with pytest.raises(AttributeError):
        records("ovrecs").FTickDataSettle(object(), ["P7", "1", "2"])


# ---- response wrappers and bars ---------------------------------------------------------

RESPONSES = [
    ("hmrecs", "DTickDataTradeResponse", "DTickDataTrade", "成交價量查詢回覆物件"),
    ("hmrecs", "DTickDataHighLowResponse", "DTickDataHighLow", "最高最低價查詢回覆物件"),
    ("hmrecs", "DTickDataBeforeTradeResponse", "DTickDataBeforeTrade", "試撮成交價量查詢回覆物件"),
    ("hmrecs", "DTickDataOpenResponse", "DTickDataOpen", "開盤價查詢回覆物件"),
    ("hmrecs", "DIndexDataResponse", "DIndexData", "現貨價格查詢回覆物件"),
    ("hmrecs", "DTickDataBidOfferResponse", "DTickDataBidOffer", "最佳買賣價查詢回覆物件"),
    ("hmrecs", "DTickDataBeforeBidOfferResponse", "DTickDataBeforeBidOffer",
     "試撮最佳買賣價查詢回覆物件"),
    ("hmrecs", "DTickDataSettleResponse", "DTickDataSettle",
     "收盤行情資料訊息含結算價及未平倉合約數回覆物件"),
    ("hmrecs", "BarDataResponse", "list", "K線資料回覆物件"),
    ("ovrecs", "FTickDataTradeResponse", "FTickDataTrade", "成交價量查詢回覆物件"),
    ("ovrecs", "FTickDataBidResponse", "FTickDataBid", "最佳買價量查詢回覆物件"),
    ("ovrecs", "FTickDataOfferResponse", "FTickDataOffer", "最佳賣價量查詢回覆物件"),
    ("ovrecs", "FTickDataImpliedResponse", "FTickDataImplied", "隱含價量查詢回覆物件"),
    ("ovrecs", "FTickDataHighLowResponse", "FTickDataHighLow", "最高最低價查詢回覆物件"),
    ("ovrecs", "FTickDataOpencloseResponse", "FTickDataOpenclose", "開收盤價查詢回覆物件"),
    ("ovrecs", "FTickDataSettleResponse", "FTickDataSettle", "結算價查詢回覆物件"),
    ("ovrecs", "BarDataResponse", "list", "K線資料回覆物件"),
    ("eqrecs", "BaseDataResponse", "BaseData", "查詢個股基本資料回覆物件"),
    ("eqrecs", "TickDataResponse", "TickData", "查詢個股競價交易即時行情資訊回覆物件"),
    ("eqrecs", "TickDataOpenCloseResponse", "TickDataOpenClose",
     "查詢個股競價交易開(收)盤價資料回覆物件"),
    ("eqrecs", "IndexDataResponse", "IndexData", "查詢指數回覆物件"),
    ("eqrecs", "OTCBaseDataResponse", "OTCBaseData", "查詢上櫃股票個股基本資料回覆物件"),
]


@pytest.mark.parametrize("module,name,data_type,doc", RESPONSES, ids=[r[1] for r in RESPONSES])
def test_response_wrappers(module, name, data_type, doc):
    cls = getattr(records(module), name)
    assert cls.__doc__ == doc
    fields = dataclasses.fields(cls)
    assert [f.name for f in fields] == ["ok", "error", "data"]
    assert all(f.default is dataclasses.MISSING for f in fields)
    expected_type = list if data_type == "list" else getattr(records(module), data_type)
    assert [f.type for f in fields] == [bool, str, expected_type]
    response = cls(ok=False, error="逾時", data=None)
    assert response == cls(False, "逾時", None)
    assert repr(response) == f"{name}(ok=False, error='逾時', data=None)"
    with pytest.raises(TypeError):
        cls(ok=True, error="")
    with pytest.raises(TypeError):
        hash(response)


@pytest.mark.parametrize("module", ["hmrecs", "ovrecs"])
def test_bar_data(module):
    BarData = records(module).BarData
    bar = BarData()
    assert vars(bar) == {"productId": "", "productkind": "", "date": "", "time": "",
                         "open": 0.0, "high": 0.0, "low": 0.0, "close": 0.0, "volume": 0}
    assert [type(v) for v in vars(bar).values()] == [str] * 4 + [float] * 4 + [int]
    assert BarData.__doc__ == "K線資料物件" and bar == BarData()
    assert repr(bar) == ("BarData(productId='', productkind='', date='', time='', open=0.0, "
                         "high=0.0, low=0.0, close=0.0, volume=0)")
    with pytest.raises(TypeError):
        BarData("TXF")
    with pytest.raises(AttributeError):
        BarData.open
    bar.close = 23000.0
    response = records(module).BarDataResponse(ok=True, error="", data=[bar])
    assert response.data[0].close == 23000.0


# ---- modules ------------------------------------------------------------------------

@pytest.mark.parametrize("module", ["hmrecs", "ovrecs", "eqrecs"])
def test_module_names(module):
    from velmora.core import common
    loaded = records(module)
    assert loaded.dataclass is dataclasses.dataclass
    for name in ("Common", "Response", "os", "queue", "function"):
        assert getattr(loaded, name) is getattr(common, name)
    star = {}
    exec(f"from velmora.quote.{module} import *", star)
    assert "_native_record" not in star and "Common" in star


def test_module_declaration_orders():
    assert records("hmrecs").__doc__ == "內期行情物件"
    eq = [n for n, v in vars(records("eqrecs")).items() if isinstance(v, type) and n != "Common"
          and v.__module__ == "velmora.quote.eqrecs"]
    assert eq == ["BaseData", "OTCBaseData", "TickData", "TickDataOpenClose", "IndexData",
                  "BaseDataResponse", "TickDataResponse", "TickDataOpenCloseResponse",
                  "IndexDataResponse", "OTCBaseDataResponse"]
