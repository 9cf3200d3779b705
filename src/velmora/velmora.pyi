"""The facade of the package: login, settings, clients and catalogues."""

from dataclasses import dataclass
from typing import Any, Callable
from velmora.core.wireplan import Server as Server
from velmora.core.logger import BackgroundLogger as BackgroundLogger
from velmora.core.sign import Sign as Sign
from velmora.account.hmledger import Hmledger as Hmledger
from velmora.account.ovledger import Ovledger as Ovledger
from velmora.quote.hmtape import Hmtape as Hmtape
Ovtape: None
Eqtape: None
Hmdeal: None
Ovdeal: None
from velmora.product.hmcatalog import Hmcatalog as Hmcatalog
from velmora.product.hmcatalog import HmcatalogInfo as HmcatalogInfo
from velmora.product.hmcatalog import Hmcatalogs as Hmcatalogs
from velmora.product.hmseries import Hmseries as Hmseries
from velmora.product.ovcatalog import Ovcatalog as Ovcatalog
from velmora.product.ovcatalog import Ovcatalogs as Ovcatalogs
from velmora.product.exchange import EXCHANGE as EXCHANGE
from velmora.product.exchange import EXCHANGES as EXCHANGES
from velmora.product.ovseries import Ovseries as Ovseries
from velmora.core.weblink import Weblink as Weblink
from velmora.core.error import Error as Error

@dataclass
class LoginResponse:
    """登入回覆物件"""
    ok: bool
    error: str

@dataclass
class HmseriesResponse:
    ok: bool
    error: str
    data: list[Hmseries]

@dataclass
class OvseriesResponse:
    ok: bool
    error: str
    data: list[Ovseries]

@dataclass
class HmcatalogInfoResponse:
    ok: bool
    error: str
    data: list[HmcatalogInfo]

class account:
    """One trading account of the login reply."""
    company: str
    actno: str
    signid: str
    alloworder: bool
    groupno: str
    def __init__(self, data: Any) -> None: ...

class UserSettings:
    """The login reply: identity, signing mode, permissions, limits, accounts and servers."""
    def __init__(self, data: Any) -> None: ...

def parse_version(version_str: Any) -> Any: ...

class Velmora:
    """The one object a script creates: login, clients, catalogues, logout."""
    login_status_flag: bool
    test_mode: bool
    hmdeal: Any
    on_error: Callable | None
    def __init__(self) -> None: ...
    def logout(self) -> None: ...
    def hmdeal_on_error(self, error: Any) -> None: ...
    def ovdeal_on_error(self, error: Any) -> None: ...
    def hmtape_on_error(self, error: Any) -> None: ...
    def ovtape_on_error(self, error: Any) -> None: ...
    def eqtape_on_error(self, error: Any) -> None: ...
    def hmledger_on_error(self, error: Any) -> None: ...
    def ovledger_on_error(self, error: Any) -> None: ...
    def login(self, url: Any, userid: Any, password: Any, ca_path: Any, ca_password: Any) -> Any: ...
    def get_domestic_products(self) -> Any: ...
    def get_foreign_products(self) -> Any: ...
    def get_exchanges(self) -> Any: ...
    def get_domestic_contracts(self, symbol: Any, type: Any) -> Any: ...
    def get_foreign_contracts(self, exchange: Any, symbol: Any, type: Any) -> Any: ...
    def get_accounts(self) -> Any: ...
    def get_domestic_product_info(self, product: Any) -> Any: ...
