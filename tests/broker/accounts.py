"""The account web service ("/WS_GetJson"), simulated: the margin, positions
and open positions of domestic and foreign accounts, and the domestic
combination, split and netting requests.

Plain Python, written from the service's description, independent of the
package's native code. It builds on ``web.AccountService`` (the form field
"data" holding the JSON envelope) and answers every function code from the
accounts it holds.

Public API
----------

``AccountLedger(server, path="/WS_GetJson")``: registers the service on a
``WebServer`` (or takes over an ``AccountService`` already registered). ``ledger.envelopes`` lists the parsed envelopes received,
``ledger.service`` is the underlying ``AccountService`` (its ``on`` and
``answer`` still override one function code for a test), ``ledger.reply(envelope)``
the reply JSON the service gives to an envelope.

``ledger.add_account(company, actno, groupno="")`` returns an
``Account`` filled with sample rows; ``ledger.add_users(api)`` adds every
account of a ``webapi.WebApi``'s users (domestic and foreign alike). An
``Account`` holds ``company``, ``actno``, ``groupno`` and its rows, one dict
per row keyed by field name (the fields below; a missing field is sent as the
empty text): ``margins`` (domestic: one per currency), ``positions``,
``unliquidations``, ``foreign_margins``, ``foreign_positions``,
``foreign_unliquidations``; ``combine_reply`` and ``net_reply`` are the
(status, message) pair of the first reply row of "119" and "120" (status "00"
accepts).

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
  "TAG3" the message.
* "120" netting: company, actno, "2", "0001", "0001", seven empty texts.

Replies: RETURNCODE "0" with DATA the rows, each keyed "TAG<i>" in the field
order of its kind (``*_FIELDS`` below), every value a text. A body whose keys
are not exactly those of its function gets RETURNCODE "2" without BODY; an
account the service does not hold under that company (and, for foreign
accounts, that group) is refused: RETURNCODE "1" with BODY ``NOT_YOURS``.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field

from .web import OMIT, AccountService, envelope_reply

__all__ = [
    "AccountLedger", "Account", "NOT_YOURS", "tag_row", "DMARGIN_FIELDS",
    "DPOSITION_FIELDS", "DUNLIQUIDATION_FIELDS", "FMARGIN_FIELDS", "FPOSITION_FIELDS",
    "FUNLIQUIDATION_FIELDS",
]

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


# The body keys of each function, and where the account's number, company
# and group stand in it.
_DOMESTIC = {"107": 7, "103": 6, "102": 9}
_FOREIGN = {"009", "002", "021"}
_NINE_DIGITS = re.compile(r"[0-9]{9}")


class AccountLedger:
    def __init__(self, server, path="/WS_GetJson"):
        # On a WebServer, or on an AccountService already routed there.
        self.service = server if isinstance(server, AccountService) else AccountService(server, path)
        self.accounts = {}   # (company, actno) -> Account
        for code in list(_DOMESTIC) + sorted(_FOREIGN) + ["119", "120"]:
            self.service.on(code, self.reply)

    @property
    def envelopes(self):
        return self.service.envelopes

    def add_account(self, company, actno, groupno=""):
        account = Account(company, actno, groupno).fill_samples()
        self.accounts[(company, actno)] = account
        return account

    def add_users(self, api):
        for user in api.users.values():
            for item in user.accounts:
                self.add_account(item["company"], item["actno"], item.get("groupno", ""))
        return self

    # answering ------------------------------------------------------------

    def reply(self, envelope, request=None):
        """The reply JSON to one request envelope."""
        function = envelope["ROOT"]["HEAD"]["FUNCTION"]
        body = envelope["ROOT"]["BODY"]
        count = _DOMESTIC.get(function, 4 if function in _FOREIGN else
                              20 if function == "119" else 12)
        if not isinstance(body, dict) or list(body) != [f"TAG{i}" for i in range(count)]:
            return envelope_reply("2", body=OMIT, function=function)
        if function in ("119", "120"):
            company, actno = body["TAG0"], body["TAG1"]
        else:
            actno, company = body["TAG0"], body["TAG1"]
        account = self.accounts.get((company, actno))
        if account is None or (function in _FOREIGN and body["TAG2"] != account.groupno):
            return envelope_reply("1", body=NOT_YOURS, function=function)
        rows = getattr(self, "_rows_" + function)(account, body)
        if rows is None:
            return envelope_reply("1", body=OMIT, function=function)
        return envelope_reply("0", data=rows, function=function)

    def _rows_107(self, account, body):
        currency = body["TAG4"]
        rows = [row for row in account.margins if currency in ("", row.get("currency"))]
        return [tag_row(DMARGIN_FIELDS, row) for row in _numbered(rows)] or None

    def _rows_103(self, account, body):
        return [tag_row(DPOSITION_FIELDS, row) for row in _numbered(account.positions)]

    def _rows_102(self, account, body):
        return [tag_row(DUNLIQUIDATION_FIELDS, row) for row in _numbered(account.unliquidations)]

    def _rows_009(self, account, body):
        return [tag_row(FMARGIN_FIELDS, row) for row in _numbered(account.foreign_margins)]

    def _rows_002(self, account, body):
        return [tag_row(FPOSITION_FIELDS, row) for row in _numbered(account.foreign_positions)]

    def _rows_021(self, account, body):
        return [tag_row(FUNLIQUIDATION_FIELDS, row)
                for row in _numbered(account.foreign_unliquidations)]

    def _rows_119(self, account, body):
        legs_valid = all(
            _NINE_DIGITS.fullmatch(str(body[f"TAG{strike}"]))
            and body[f"TAG{strike + 1}"] in ("C", "P") and body[f"TAG{strike + 2}"] in ("B", "S")
            for strike in (7, 13))
        if body["TAG2"] not in ("1", "2", "3") or not legs_valid or \
                (body["TAG3"], body["TAG4"]) != ("0001", "0001"):
            return [{"TAG0": account.company, "TAG1": account.actno, "TAG2": "99",
                     "TAG3": "申請資料錯誤"}]
        status, message = account.combine_reply
        return [{"TAG0": account.company, "TAG1": account.actno, "TAG2": status, "TAG3": message}]

    def _rows_120(self, account, body):
        if body["TAG2"] != "2" or (body["TAG3"], body["TAG4"]) != ("0001", "0001") or \
                any(body[f"TAG{i}"] != "" for i in range(5, 12)):
            return [{"TAG0": account.company, "TAG1": account.actno, "TAG2": "99",
                     "TAG3": "申請資料錯誤"}]
        status, message = account.net_reply
        return [{"TAG0": account.company, "TAG1": account.actno, "TAG2": status, "TAG3": message}]
