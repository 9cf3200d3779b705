"""Records of the foreign account queries. Each row record is built from one reply row, a
dict whose keys "TAG0", "TAG1", ... hold the fields in declaration order; number fields
read a blank text as zero and refuse any other non-number."""

from dataclasses import dataclass
from typing import Any

@dataclass
class FMargin:
    """One margin line of a foreign account."""
    total_count: int
    current_count: int
    web_code: str
    web_serial: str
    currency: str
    previous_day_balance: float
    commission: float
    exchange_rate: float
    futures_tax: float
    deposit_withdrawal_amount: float
    close_pnl: float
    unrealized_pnl: float
    buy_option_market_value: float
    sell_option_market_value: float
    order_withholding_premium: float
    today_premium_income_expense: float
    net_value: float
    original_margin: float
    maintenance_margin: float
    available_balance: float
    order_available_margin: float
    today_order_margin: float
    performance_pnl: float
    variable_premium: float
    marking_time: str
    additional_payment: float
    yesterday_unrealized_pnl: float
    today_intraday_unrealized_pnl: float
    sell_vertical_spread_market_value: float
    strike_payment: float
    today_balance: float
    account_total_market_value: float
    full_original_margin: float
    total_market_value_risk: float
    risk_coefficient: float
    maintenance_rate: float
    company_type: str
    account: str
    group: str
    trader: str
    def __init__(self, data: dict[str, Any]) -> None: ...

@dataclass
class FMarginResponse:
    """Result of the query of FMargin records."""
    ok: bool
    error: str
    data: list[FMargin] | None

@dataclass
class FPosition:
    """One position of a foreign account."""
    total_count: int
    current_count: int
    web_code: str
    web_serial: str
    company_type: str
    client_account: str
    exchange: str
    trade_type: str
    product_code: str
    product_year_month: str
    strike_price: float
    buy_sell_option: str
    net_buy: int
    net_sell: int
    buyer_position: int
    seller_position: int
    buyer_transaction: int
    seller_transaction: int
    buyer_order: int
    seller_order: int
    delivery_date: str
    currency: str
    average_deal_price: float
    instant_price: float
    unrealized_pnl: float
    close_volume: int
    close_pnl: float
    group: str
    trader: str
    abbreviation: str
    price_base: str
    def __init__(self, data: dict[str, Any]) -> None: ...

@dataclass
class FPositionResponse:
    """Result of the query of FPosition records."""
    ok: bool
    error: str
    data: list[FPosition] | None

@dataclass
class FUnliquidation:
    """One open-position line of a foreign account."""
    total_count: int
    current_count: int
    company_type: str
    client_account: str
    exchange: str
    buy_sell_type_1: str
    trade_type_1: str
    product_code_1: str
    product_year_month_1: str
    strike_price_1: float
    buy_sell_option_1: str
    open_interest_1: int
    settlement_price_1: float
    spot_price_1: float
    unrealized_pnl_1: float
    initial_margin_1: float
    maintenance_margin_1: float
    currency_1: str
    deal_price_1: float
    broker_code: str
    unrealized_pnl_ntd_1: float
    commission_1: float
    business_tax_1: float
    net_open_interest_pnl_1: float
    net_open_interest_pnl_ntd_1: float
    group: str
    trader: str
    abbreviation: str
    backend_pricebase: str
    display_pricebase: str
    def __init__(self, data: dict[str, Any]) -> None: ...

@dataclass
class FUnliquidationResponse:
    """Result of the query of FUnliquidation records."""
    ok: bool
    error: str
    data: list[FUnliquidation] | None
