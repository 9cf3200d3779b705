"""The facade of the package: login, settings, clients and catalogues."""

from dataclasses import dataclass
from typing import Any, Callable

from velmora.account.hmledger import Hmledger as Hmledger
from velmora.account.ovledger import Ovledger as Ovledger
from velmora.core.error import Error as Error
from velmora.core.logger import BackgroundLogger as BackgroundLogger
from velmora.core.sign import Sign as Sign
from velmora.core.weblink import Weblink as Weblink
from velmora.core.wireplan import Server as Server
from velmora.product.exchange import EXCHANGE as EXCHANGE, EXCHANGES as EXCHANGES
from velmora.product.hmcatalog import (
    Hmcatalog as Hmcatalog,
    HmcatalogInfo as HmcatalogInfo,
    Hmcatalogs as Hmcatalogs,
)
from velmora.product.hmseries import Hmseries as Hmseries
from velmora.product.ovcatalog import Ovcatalog as Ovcatalog, Ovcatalogs as Ovcatalogs
from velmora.product.ovseries import Ovseries as Ovseries
from velmora.quote.eqtape import Eqtape as Eqtape
from velmora.quote.hmtape import Hmtape as Hmtape
from velmora.quote.ovtape import Ovtape as Ovtape
from velmora.trade.hmdeal import Hmdeal as Hmdeal
from velmora.trade.ovdeal import Ovdeal as Ovdeal

@dataclass
class LoginResponse:
    """登入回覆物件"""
    ok: bool
    error: str

@dataclass
class HmseriesResponse:
    ok: bool
    error: str
    data: list[Hmseries] | None

@dataclass
class OvseriesResponse:
    ok: bool
    error: str
    data: list[Ovseries] | None

@dataclass
class HmcatalogInfoResponse:
    ok: bool
    error: str
    data: list[HmcatalogInfo] | None

class account:
    """One trading account of the login reply."""
    company: str
    actno: str
    signid: str
    alloworder: bool
    groupno: str
    def __init__(self, data: dict[str, Any]) -> None: ...

class UserSettings:
    """The login reply: identity, signing mode, permissions, limits, accounts and servers."""
    url: str
    ca_path: str
    ca_password: str
    userid: str
    checkmode: str
    signid: str
    auth_hmledger: bool
    auth_ovledger: bool
    auth_hmtape: bool
    auth_ovtape: bool
    auth_eqtape: bool
    auth_hmdeal: bool
    auth_ovdeal: bool
    hmdeal_limit_counts: int
    ovdeal_limit_counts: int
    hmledger_limit_counts: int
    ovledger_limit_counts: int
    hmtpae_max_reg_counts: int
    ovtpae_max_reg_counts: int
    accounts: dict[str, account]
    hmledger_server_list: dict[str, Server]
    ovledger_server_list: dict[str, Server]
    hmdeal_server_list: dict[str, Server]
    ovdeal_server_list: dict[str, Server]
    hmtape_server_list: dict[str, Server]
    ovtape_server_list: dict[str, Server]
    eqtape_server_list: dict[str, Server]
    hmledger_default_serverip: str
    hmledger_default_serverport: int
    ovledger_default_serverip: str
    ovledger_default_serverport: int
    hmtape_default_serverip: str
    hmtape_default_serverport: int
    ovtape_default_serverip: str
    ovtape_default_serverport: int
    eqtape_default_serverip: str
    eqtape_default_serverport: int
    hmdeal_default_serverip: str
    hmdeal_default_serverport: int
    ovdeal_default_serverip: str
    ovdeal_default_serverport: int
    intervalSeconds: float
    api_currenvesion: str
    test_mode: bool
    technical_analysis_ip: str
    technical_analysis_token: str
    def __init__(self, data: dict[str, Any]) -> None: ...

def parse_version(version_str: str) -> int: ...

class Velmora:
    """The one object a script creates: login, clients, catalogues, logout."""
    login_status_flag: bool
    test_mode: bool
    on_error: Callable[[str], object] | None
    logger: BackgroundLogger | None
    weblink: Weblink | None
    hmdeal: Hmdeal
    ovdeal: Ovdeal
    hmtape: Hmtape
    ovtape: Ovtape
    eqtape: Eqtape
    hmledger: Hmledger
    ovledger: Ovledger
    def __init__(self) -> None: ...
    def login(
        self,
        url: str,
        userid: str,
        password: str,
        ca_path: str,
        ca_password: str,
    ) -> LoginResponse: ...
    def logout(self) -> None: ...
    def get_domestic_products(self) -> dict[str, Hmcatalog] | None: ...
    def get_foreign_products(self) -> dict[str, Ovcatalog] | None: ...
    def get_exchanges(self) -> dict[str, EXCHANGE] | None: ...
    def get_domestic_contracts(self, symbol: str, type: str) -> HmseriesResponse: ...
    def get_foreign_contracts(self, exchange: str, symbol: str, type: str) -> OvseriesResponse: ...
    def get_accounts(self) -> list[str] | None: ...
    def get_domestic_product_info(self, product: str) -> HmcatalogInfoResponse: ...
    # Forwarders that carry each client's error text to on_error.
    def hmdeal_on_error(self, error: str) -> None: ...
    def ovdeal_on_error(self, error: str) -> None: ...
    def hmtape_on_error(self, error: str) -> None: ...
    def ovtape_on_error(self, error: str) -> None: ...
    def eqtape_on_error(self, error: str) -> None: ...
    def hmledger_on_error(self, error: str) -> None: ...
    def ovledger_on_error(self, error: str) -> None: ...
