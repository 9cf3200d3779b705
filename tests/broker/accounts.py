"""The broker's account service, simulated: `AccountService(server)`.

One POST route ("/WS_GetJson" by default) on a `web.WebServer`. A request is
a form whose field "data" holds the JSON envelope {"ROOT": {"HEAD": {...,
"FUNCTION": code}, "BODY": ...}}; the reply is an envelope of the same shape
whose HEAD carries the RETURNCODE.

``AccountService(server, path="/WS_GetJson")`` registers POST ``path``.
``service.on(function, handler)`` with ``handler(envelope, request)``
returning a reply as routes do (a dict is the whole reply JSON);
``service.answer(function, returncode="0", data=None, body=NO_BODY)``
installs a fixed reply built by ``envelope_reply``. ``service.envelopes``
lists the parsed envelopes received. A function with no handler gets
RETURNCODE "999" without BODY. ``service.reply(envelope)`` is the reply the
service gives to an envelope (without a request).

``envelope_reply(returncode, data=None, body=NO_BODY, function="")``: the
reply JSON dict {"ROOT": {"HEAD": {...,"RETURNCODE": returncode}, "BODY":
{"DATA": data}}}; ``body`` (when given, even None) replaces the BODY value and
``body=OMIT`` leaves the BODY member out.

Accounts. The service answers from its book of accounts:
``service.add_account(company, actno, groupno="")`` returns an ``Account``
filled with sample rows; ``service.add_users(api)`` adds every account of a
``webapi.WebApi``'s users. An ``Account`` holds ``company``, ``actno``,
``groupno`` and its rows, one dict per row keyed by field name (the
``*_FIELDS`` lists below; a missing field is sent as the empty text):
``margins`` (domestic, one per currency), ``positions``, ``unliquidations``,
``foreign_margins``, ``foreign_positions``, ``foreign_unliquidations``;
``combine_reply`` and ``net_reply`` are the (status, message) pair of the
first reply row of "119" and "120" (status "00" accepts).

Function codes and bodies (keys "TAG0", "TAG1", ... in this order):

* "107" domestic margin: actno, company, "", "", currency, "", "". The rows of
  that currency (all of them for the empty text); none: RETURNCODE "1".
* "103" domestic positions: actno, company, "", "", "", "".
* "102" domestic open positions: actno, company, "", "", currency, action, "",
  "", sort.
* "009", "002", "021" foreign margin, positions, open positions: actno,
  company, groupno, "".
* "119" combination or split: company, actno, type ("1", "2" or "3"), "0001",
  "0001", then per leg product, month, strike (nine digits), "C"/"P", "B"/"S",
  quantity, then three empty texts. Reply: one row, "TAG2" the status and
  "TAG3" the message; a request that is not well formed gets status "99".
* "120" netting: company, actno, "2", "0001", "0001", seven empty texts.

Replies: RETURNCODE "0" with DATA the rows, each keyed "TAG<i>" in the field
order of its kind, every value a text. A body whose keys are not exactly those
of its function gets RETURNCODE "2" without BODY; an account the service does
not hold under that company (and, for foreign accounts, that group) is
refused: RETURNCODE "1" with BODY ``NOT_YOURS``.

Where later behaviour goes: what the service answers to a function code by
itself, in every test, is a function ``handler(envelope, request)``
registered in ``FUNCTIONS`` with ``@FUNCTIONS.on(code)``, in the section below
for domestic or foreign accounts; each ``AccountService`` starts from a copy.
``request.service`` is the service answering. A test that needs one answer
only calls ``service.on`` or ``service.answer``.

Plain Python: nothing here imports the package under test.
"""

from __future__ import annotations

import datetime as _dt
import json
import re
import types
from dataclasses import dataclass, field

from .handlers import Handlers

__all__ = [
    "AccountService", "FUNCTIONS", "envelope_reply", "NO_BODY", "OMIT", "Account", "NOT_YOURS",
    "tag_row", "DMARGIN_FIELDS", "DPOSITION_FIELDS", "DUNLIQUIDATION_FIELDS", "FMARGIN_FIELDS",
    "FPOSITION_FIELDS", "FUNLIQUIDATION_FIELDS",
]

NO_BODY = object()   # envelope_reply: BODY is {"DATA": data}
OMIT = object()      # envelope_reply: no BODY member at all


def envelope_reply(returncode="0", data=None, body=NO_BODY, function=""):
    head = {"TIME": _dt.datetime.now().strftime("%H%M%S%f")[:9], "FUNCTION": function,
            "SYSTEMCODE": "API", "RETURNCODE": returncode}
    root = {"HEAD": head}
    if body is NO_BODY:
        root["BODY"] = {"DATA": data}
    elif body is not OMIT:
        root["BODY"] = body
    return {"ROOT": root}


# What the service answers by itself: function code -> handler(envelope, request).
FUNCTIONS = Handlers()


# ---- accounts and their rows --------------------------------------------------------

NOT_YOURS = "查無此帳號"

DMARGIN_FIELDS = """total_count current_count network_id company actno account_date currency exrate
lctdab ltdab dwamt osprtlos prtlos optosprtlos optprtlos tpremium orignfee ctaxamt ordpremium ctdab
ordiamt iamt mamt ordcexcess bpremium spremium optequity inirate matrate liquidation_ratio
twdoptequity twdinirate twdordexcess securities_payment_amount tmp1prices optrate update_date
update_time securities_valuation excerciseprice transaction_total_quota excess_margin
data_source_type night_session_closing_ctdab night_session_optrate night_session_optequity
night_session_iamt night_session_mamt""".split()

DPOSITION_FIELDS = """total_count current_count network_id company actno currency product month
call_put strike_price ot_qty_b ot_qty_s noworder_qty_b noworder_qty_s nowmatch_qty_b
nowmatch_qty_s today_close_position current_buy_open_position current_sell_open_position
combined_buy_balance combined_sell_balance open_buy_position_average_cost
open_sell_position_average_cost buyer_IAMT seller_IAMT buyer_MAMT seller_MAMT
product_base_number reference_realPrice close_position_pnl product_name buy_spread_points
sell_spread_points floating_pnl data_source_type productkind productid""".split()

DUNLIQUIDATION_FIELDS = """total_count current_count network_id company actno productid bs
totalotqty avgmatchprice realprice reftotalpl ctaxamt commission_fee net_profit_loss
leg1_product_category leg1_product_date leg1_strike_price leg1_call_put leg1_buy_sell
leg1_average_price leg2_product_category leg2_product_date leg2_strike_price leg2_call_put
leg2_buy_sell leg2_average_price product_name leg1_productid leg2_productid multiname
data_source_type""".split()

FMARGIN_FIELDS = """total_count current_count web_code web_serial currency previous_day_balance
commission exchange_rate futures_tax deposit_withdrawal_amount close_pnl unrealized_pnl
buy_option_market_value sell_option_market_value order_withholding_premium
today_premium_income_expense net_value original_margin maintenance_margin available_balance
order_available_margin today_order_margin performance_pnl variable_premium marking_time
additional_payment yesterday_unrealized_pnl today_intraday_unrealized_pnl
sell_vertical_spread_market_value strike_payment today_balance account_total_market_value
full_original_margin total_market_value_risk risk_coefficient maintenance_rate company_type
account group trader""".split()

FPOSITION_FIELDS = """total_count current_count web_code web_serial company_type client_account
exchange trade_type product_code product_year_month strike_price buy_sell_option net_buy net_sell
buyer_position seller_position buyer_transaction seller_transaction buyer_order seller_order
delivery_date currency average_deal_price instant_price unrealized_pnl close_volume close_pnl
group trader abbreviation price_base""".split()

FUNLIQUIDATION_FIELDS = """total_count current_count company_type client_account exchange
buy_sell_type_1 trade_type_1 product_code_1 product_year_month_1 strike_price_1
buy_sell_option_1 open_interest_1 settlement_price_1 spot_price_1 unrealized_pnl_1
initial_margin_1 maintenance_margin_1 currency_1 deal_price_1 broker_code unrealized_pnl_ntd_1
commission_1 business_tax_1 net_open_interest_pnl_1 net_open_interest_pnl_ntd_1 group trader
abbreviation backend_pricebase display_pricebase""".split()


def tag_row(fields, values):
    """One reply row: the value of each field under "TAG<i>", in field order."""
    unknown = set(values) - set(fields)
    if unknown:
        raise KeyError(f"no such fields: {sorted(unknown)}")
    return {f"TAG{i}": str(values.get(name, "")) for i, name in enumerate(fields)}


def _numbered(rows):
    """Rows with their total and running counts filled in."""
    return [dict(row, total_count=len(rows), current_count=i + 1) for i, row in enumerate(rows)]


@dataclass
class Account:
    company: str
    actno: str
    groupno: str = ""
    margins: list = field(default_factory=list)
    positions: list = field(default_factory=list)
    unliquidations: list = field(default_factory=list)
    foreign_margins: list = field(default_factory=list)
    foreign_positions: list = field(default_factory=list)
    foreign_unliquidations: list = field(default_factory=list)
    combine_reply: tuple = ("00", "")
    net_reply: tuple = ("00", "")

    def fill_samples(self):
        who = {"company": self.company, "actno": self.actno}
        self.margins = [
            dict(who, network_id="W1", account_date="20260105", currency="TWD", exrate="1",
                 lctdab="1000000.00", ctdab="1012500.50", iamt="184000", mamt="141000",
                 ordcexcess="828500.50", optequity="1012500.50", update_date="20260105",
                 update_time="133000", data_source_type="1"),
            dict(who, network_id="W1", account_date="20260105", currency="USD", exrate="31.25",
                 lctdab="20000.00", ctdab="20150.75", data_source_type="1"),
        ]
        self.positions = [
            dict(who, currency="TWD", product="TXF", month="202601", call_put="", strike_price="0",
                 ot_qty_b="2", nowmatch_qty_b="1", current_buy_open_position="3",
                 open_buy_position_average_cost="23010.5", reference_realPrice="23050",
                 floating_pnl="24000", product_base_number="200", product_name="臺股期貨",
                 productkind="1", productid="TXFA6"),
            dict(who, currency="TWD", product="TXO", month="202601", call_put="C",
                 strike_price="23000", ot_qty_s="1", current_sell_open_position="1",
                 open_sell_position_average_cost="152", reference_realPrice="148",
                 floating_pnl="200", product_base_number="50", product_name="臺指選擇權",
                 productkind="2", productid="TXO23000A6"),
        ]
        self.unliquidations = [
            dict(who, productid="TXFA6", bs="B", totalotqty="3", avgmatchprice="23010.5",
                 realprice="23050", reftotalpl="23700", commission_fee="150",
                 net_profit_loss="23550", leg1_product_category="TXF", leg1_product_date="202601",
                 leg1_strike_price="", leg1_call_put="", leg1_buy_sell="B",
                 leg1_average_price="23010.5", product_name="臺股期貨", leg1_productid="TXFA6",
                 data_source_type="1"),
        ]
        foreign = {"company_type": self.company, "group": self.groupno, "trader": ""}
        self.foreign_margins = [
            dict(foreign, web_code="F1", web_serial="1", currency="USD",
                 previous_day_balance="50000", net_value="50820.5", original_margin="9900",
                 maintenance_margin="9000", available_balance="40920.5", account=self.actno),
        ]
        self.foreign_positions = [
            dict(foreign, web_code="F1", web_serial="1", client_account=self.actno,
                 exchange="CME", trade_type="F", product_code="ES", product_year_month="202603",
                 strike_price="0", net_buy="1", buyer_position="1", currency="USD",
                 average_deal_price="5010.25", instant_price="5020.5", unrealized_pnl="512.5",
                 abbreviation="E-mini S&P", price_base="1"),
        ]
        self.foreign_unliquidations = [
            dict(foreign, client_account=self.actno, exchange="CME", buy_sell_type_1="B",
                 trade_type_1="F", product_code_1="ES", product_year_month_1="202603",
                 strike_price_1="0", open_interest_1="1", settlement_price_1="5020.5",
                 currency_1="USD", deal_price_1="5010.25", unrealized_pnl_1="512.5",
                 broker_code="F1", abbreviation="E-mini S&P", backend_pricebase="1",
                 display_pricebase="1"),
        ]
        return self


def from_book(envelope, request, count, rows, foreign=False, company_first=False):
    """The service's answer from its book: the body must hold "TAG0" to
    "TAG<count-1>"; the account is looked up by company and number (and group
    for foreign accounts); `rows(account, body)` gives the reply's rows, None
    for no data."""
    function = envelope["ROOT"]["HEAD"]["FUNCTION"]
    body = envelope["ROOT"]["BODY"]
    if not isinstance(body, dict) or list(body) != [f"TAG{i}" for i in range(count)]:
        return envelope_reply("2", body=OMIT, function=function)
    company, actno = (body["TAG0"], body["TAG1"]) if company_first else (body["TAG1"], body["TAG0"])
    account = request.service.accounts.get((company, actno))
    if account is None or (foreign and body["TAG2"] != account.groupno):
        return envelope_reply("1", body=NOT_YOURS, function=function)
    data = rows(account, body)
    if data is None:
        return envelope_reply("1", body=OMIT, function=function)
    return envelope_reply("0", data=data, function=function)


def verdict_row(account, status, message):
    return [{"TAG0": account.company, "TAG1": account.actno, "TAG2": status, "TAG3": message}]


# ---- domestic accounts ------------------------------------------------------------

_NINE_DIGITS = re.compile(r"[0-9]{9}")
_NOT_WELL_FORMED = ("99", "申請資料錯誤")


@FUNCTIONS.on("107")
def domestic_margin(envelope, request):
    def rows(account, body):
        margins = [row for row in account.margins if body["TAG4"] in ("", row.get("currency"))]
        return [tag_row(DMARGIN_FIELDS, row) for row in _numbered(margins)] or None
    return from_book(envelope, request, 7, rows)


@FUNCTIONS.on("103")
def domestic_positions(envelope, request):
    return from_book(envelope, request, 6, lambda account, body: [
        tag_row(DPOSITION_FIELDS, row) for row in _numbered(account.positions)])


@FUNCTIONS.on("102")
def domestic_open_positions(envelope, request):
    return from_book(envelope, request, 9, lambda account, body: [
        tag_row(DUNLIQUIDATION_FIELDS, row) for row in _numbered(account.unliquidations)])


@FUNCTIONS.on("119")
def combine(envelope, request):
    def rows(account, body):
        legs_valid = all(
            _NINE_DIGITS.fullmatch(str(body[f"TAG{strike}"]))
            and body[f"TAG{strike + 1}"] in ("C", "P") and body[f"TAG{strike + 2}"] in ("B", "S")
            for strike in (7, 13))
        if body["TAG2"] not in ("1", "2", "3") or not legs_valid or \
                (body["TAG3"], body["TAG4"]) != ("0001", "0001"):
            return verdict_row(account, *_NOT_WELL_FORMED)
        return verdict_row(account, *account.combine_reply)
    return from_book(envelope, request, 20, rows, company_first=True)


@FUNCTIONS.on("120")
def net(envelope, request):
    def rows(account, body):
        if body["TAG2"] != "2" or (body["TAG3"], body["TAG4"]) != ("0001", "0001") or \
                any(body[f"TAG{i}"] != "" for i in range(5, 12)):
            return verdict_row(account, *_NOT_WELL_FORMED)
        return verdict_row(account, *account.net_reply)
    return from_book(envelope, request, 12, rows, company_first=True)


# ---- foreign accounts -------------------------------------------------------------


@FUNCTIONS.on("009")
def foreign_margin(envelope, request):
    return from_book(envelope, request, 4, lambda account, body: [
        tag_row(FMARGIN_FIELDS, row) for row in _numbered(account.foreign_margins)], foreign=True)


@FUNCTIONS.on("002")
def foreign_positions(envelope, request):
    return from_book(envelope, request, 4, lambda account, body: [
        tag_row(FPOSITION_FIELDS, row) for row in _numbered(account.foreign_positions)],
        foreign=True)


@FUNCTIONS.on("021")
def foreign_open_positions(envelope, request):
    return from_book(envelope, request, 4, lambda account, body: [
        tag_row(FUNLIQUIDATION_FIELDS, row) for row in _numbered(account.foreign_unliquidations)],
        foreign=True)


# ---- the service ------------------------------------------------------------------


class AccountService:
    def __init__(self, server, path="/WS_GetJson"):
        self.server = server
        self.path = path
        self.envelopes = []
        self.accounts = {}   # (company, actno) -> Account
        self._handlers = dict(FUNCTIONS)
        server.route("POST", path, self._serve)

    def on(self, function, handler):
        self._handlers[function] = handler
        return handler

    def answer(self, function, returncode="0", data=None, body=NO_BODY):
        reply = envelope_reply(returncode, data, body, function)
        self.on(function, lambda envelope, request: reply)

    def add_account(self, company, actno, groupno=""):
        account = Account(company, actno, groupno).fill_samples()
        self.accounts[(company, actno)] = account
        return account

    def add_users(self, api):
        for user in api.users.values():
            for item in user.accounts:
                self.add_account(item["company"], item["actno"], item.get("groupno", ""))
        return self

    def reply(self, envelope, request=None):
        """The reply JSON to one request envelope."""
        if request is None:
            request = types.SimpleNamespace()
        request.service = self
        function = envelope["ROOT"]["HEAD"]["FUNCTION"]
        handler = self._handlers.get(function)
        if handler is None:
            return envelope_reply("999", body=OMIT, function=function)
        return handler(envelope, request)

    def _serve(self, request):
        envelope = json.loads(request.form()["data"][0])
        self.envelopes.append(envelope)
        return self.reply(envelope, request)
