"""The broker's web API routes under "/KVTX_webapi": login, certificate check, catalogues.

Plain Python on top of ``web.WebServer``; it never imports the package's native code.

``WebApi(server, prefix="/KVTX_webapi")`` registers its routes on a started or
not yet started ``WebServer``. ``api.url`` is the base address a script gives
to ``login`` (the server's ``url``); the routes live under ``api.base``.

Users: ``api.add_user(userid, password, signid=None, certificate=None,
accounts=None, **settings)`` returns a ``User``. ``certificate`` is the user's
X.509 certificate (a ``cryptography`` certificate or its PEM/DER bytes): "/VA"
verifies the login signature with its public key. ``accounts`` is a list of
account objects (default: one account). Further keywords replace keys of the
login reply (``checkmode="1"``, ``auth_hmtape=False``, ``api_currenversion=...``);
``user.omit`` (a set) names keys to leave out of the reply.

Routes (POST, JSON):

* "/login": body {"LoginIP", "Userid", "Password" (Base64 of the UTF-8 password),
  "Version", "Platform"}. An unknown user or a wrong password gets status 401
  with a text; otherwise the login reply, a JSON object of the 42 keys the
  settings read (``api.login_reply(user)``). Every service address points at
  this simulated broker: the web services (account service, bars) at
  ``api.url``, the TCP services at ``api.services[name]`` = (host, port),
  by default the web server's own address; set them with
  ``api.set_service(name, host, port)`` for "hmdeal", "ovdeal", "hmtape",
  "ovtape", "eqtape".
* "/VA": body {"ori_data", "sign_data", "idno"}. ``idno`` is decrypted with the
  agreed AES setting to the signing id, which names the user; ``ori_data`` and
  ``sign_data`` are percent-decoded; the signed text must be the signing id
  followed by ``CHECK_WORD`` and the signature (Base64, RSA PKCS#1 v1.5 with
  SHA-256) must verify with the user's certificate. A failure answers status
  400 with "驗章失敗" (``api.checks`` records each check and its outcome).
* "/X72", "/codebook?brokerid=&actno=", "/exchange": the catalogues
  ``api.products``, ``api.foreign_products``, ``api.exchanges`` (lists of
  objects). "/codebook" answers 400 "查無資料" for a broker id and account that
  belong to no user.
* "/X71MF?kind_id=" and "/X71M?kind_id=": ``api.contracts[(kind_id, "F")]`` and
  ``[(kind_id, "O")]``; "/codeseries?brokerid=&actno=&exchange=&symbol=&type=":
  the rows of ``api.foreign_contracts`` with that exchange, symbol and type;
  "/Q01" with body {"product": code}: ``api.product_info[code]``.

Failure switches: ``api.fail(route, status=500, body=None, times=None)`` and
``api.answer(route, body, times=None)`` (status 200 with that body, e.g. a text
that is not JSON) install a ``web.Switch`` for one route (given without the
prefix); ``.remove()`` undoes one, ``server.clear_switches()`` all.
"""

from __future__ import annotations

import base64
import json
import urllib.parse
from dataclasses import dataclass, field

from .web import Reply

# The word that follows the signing id in the login's signed text, and the
# AES-256-GCM key of "idno"; both agreed with the client package.
CHECK_WORD = "VelmoraSignWord"
AES_KEY = b"VelmoraKVTXWebApiIdnoKey32Bytes!"

SERVICES = ("hmdeal", "ovdeal", "hmtape", "ovtape", "eqtape")


@dataclass
class User:
    userid: str
    password: str
    signid: str
    certificate: object = None
    accounts: list = field(default_factory=list)
    settings: dict = field(default_factory=dict)
    omit: set = field(default_factory=set)


def default_products():
    return [
        {"kind_id": "TXF", "name": "臺股期貨", "stock_id": "", "subtype": "I",
         "contract_size": 200.0, "strike_price_decimal_locator": 0},
        {"kind_id": "MXF", "name": "小型臺指", "stock_id": "", "subtype": "I",
         "contract_size": 50.0, "strike_price_decimal_locator": 0},
        {"kind_id": "TXO", "name": "臺指選擇權", "stock_id": "", "subtype": "I",
         "contract_size": 50.0, "strike_price_decimal_locator": 0},
    ]


def default_foreign_products():
    return [
        {"exchange": "CME", "symbol": "ES", "type": "F", "name": "E-mini S&P 500",
         "shortname": "小S&P", "country": "US", "currency": "USD"},
        {"exchange": "CBT", "symbol": "YM", "type": "F", "name": "Mini Dow",
         "shortname": "小道瓊", "country": "US", "currency": "USD"},
    ]


def default_exchanges():
    return [
        {"exchange": "CME", "name": "Chicago Mercantile Exchange", "country": "US",
         "currency": "USD"},
        {"exchange": "CBT", "name": "Chicago Board of Trade", "country": "US",
         "currency": "USD"},
    ]


def default_contracts():
    return {
        ("TXF", "F"): [
            {"prod_id": "TXFA5", "month": "202501", "cp": "", "stikeprice": 0.0,
             "maxprice": 25000.0, "minprice": 20000.0, "premium": 22500.0, "divdate": ""},
            {"prod_id": "TXFB5", "month": "202502", "cp": "", "stikeprice": 0.0,
             "maxprice": 25100.0, "minprice": 20100.0, "premium": 22600.0, "divdate": ""},
        ],
        ("TXO", "O"): [
            {"prod_id": "TXO22500A5", "month": "202501", "cp": "C", "stikeprice": 22500.0,
             "maxprice": 2500.0, "minprice": 0.1, "premium": 250.0, "divdate": ""},
        ],
    }


def default_foreign_contracts():
    return [
        {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202503",
         "strikeprice": "0", "cp": "", "lasttradedate": "20250321",
         "firsttradedate": "20240315", "deliverydate": "20250321"},
        {"exchange": "CME", "symbol": "ES", "type": "F", "monthyear": "202506",
         "strikeprice": "0", "cp": "", "lasttradedate": "20250620",
         "firsttradedate": "20240621", "deliverydate": "20250620"},
    ]


def default_product_info():
    return {
        "TXF": [{"product_type": "1", "product_code": "TXF", "contract_type": "I",
                 "contract_size": "200", "order_decimal_places": "0", "name": "臺股期貨",
                 "stock_code": "", "initial_margin": "184000", "currency": "TWD",
                 "maintenance_margin": "141000", "tickvalue": 1.0}],
    }


def aes_decrypt(idno):
    """The signing id inside "idno": Base64 of a 12-byte nonce, the AES-256-GCM
    ciphertext and its 16-byte tag, no associated data."""
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM

    raw = base64.b64decode(idno, validate=True)
    return AESGCM(AES_KEY).decrypt(raw[:12], raw[12:], None).decode("utf-8")


def _load_certificate(certificate):
    from cryptography import x509

    if isinstance(certificate, (bytes, bytearray)):
        if certificate.lstrip().startswith(b"-----"):
            return x509.load_pem_x509_certificate(bytes(certificate))
        return x509.load_der_x509_certificate(bytes(certificate))
    return certificate


def verify_signature(certificate, text, signature_b64):
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding

    public_key = _load_certificate(certificate).public_key()
    public_key.verify(base64.b64decode(signature_b64, validate=True), text.encode("utf-8"),
                      padding.PKCS1v15(), hashes.SHA256())


class WebApi:
    def __init__(self, server, prefix="/KVTX_webapi"):
        self.server = server
        self.base = prefix
        self.users = {}
        self.products = default_products()
        self.foreign_products = default_foreign_products()
        self.exchanges = default_exchanges()
        self.contracts = default_contracts()
        self.foreign_contracts = default_foreign_contracts()
        self.product_info = default_product_info()
        self.services = {}
        self.api_version = "0.0.1"
        self.logins = []   # parsed "/login" bodies
        self.checks = []   # (parsed "/VA" body, outcome text)
        for route, handler in (("/login", self._login), ("/VA", self._check),
                               ("/X72", self._products), ("/codebook", self._codebook),
                               ("/exchange", self._exchanges), ("/X71MF", self._futures),
                               ("/X71M", self._options), ("/codeseries", self._codeseries),
                               ("/Q01", self._product_info)):
            server.route("POST", prefix + route, handler)

    # addresses ------------------------------------------------------------

    @property
    def url(self):
        return self.server.url

    def set_service(self, name, host, port):
        if name not in SERVICES:
            raise ValueError(f"unknown service {name!r}")
        self.services[name] = (host, port)

    def _service(self, name):
        return self.services.get(name, (self.server.host, self.server.port))

    # users ----------------------------------------------------------------

    def add_user(self, userid, password, signid=None, certificate=None, accounts=None,
                 **settings):
        signid = userid if signid is None else signid
        if accounts is None:
            accounts = [{"company": "F000000", "actno": "1234567", "signid": signid,
                         "alloworder": True, "groupno": "G1"}]
        user = User(userid, password, signid, certificate, list(accounts), dict(settings))
        self.users[userid] = user
        return user

    def login_reply(self, user):
        port = self.server.port

        def servers(name):
            ip, service_port = self._service(name)
            return [{"name": "main", "ip": ip, "port": service_port}]

        web_servers = [{"name": "main", "ip": self.url, "port": port}]
        reply = {
            "userid": user.userid,
            "checkmode": "0",
            "signid": user.signid,
            "auth_hmledger": True,
            "auth_ovledger": True,
            "auth_hmtape": True,
            "auth_ovtape": True,
            "auth_eqtape": True,
            "auth_hmdeal": True,
            "auth_ovdeal": True,
            "hmdeal_limit_counts": 10,
            "ovdeal_limit_counts": 10,
            "hmledger_limit_counts": 60,
            "ovledger_limit_counts": 60,
            "hmtpae_max_reg_counts": 100,
            "ovtpae_max_reg_counts": 100,
            "accounts": list(user.accounts),
            "hmledger_server_list": web_servers,
            "ovledger_server_list": web_servers,
            "hmdeal_server_list": servers("hmdeal"),
            "ovdeal_server_list": servers("ovdeal"),
            "hmtpae_server_list": servers("hmtape"),
            "ovtpae_server_list": servers("ovtape"),
            "hmledger_default_serverip": self.url,
            "hmledger_default_serverport": port,
            "ovledger_default_serverip": self.url,
            "ovledger_default_serverport": port,
        }
        for name in ("hmtape", "ovtape", "eqtape", "hmdeal", "ovdeal"):
            ip, service_port = self._service(name)
            reply[name + "_default_serverip"] = ip
            reply[name + "_default_serverport"] = service_port
        reply.update({
            "api_intervalseconds": 30,
            "api_currenversion": self.api_version,
            "test_mode": True,
            "technical_analysis_ip": self.url,
            "technical_analysis_token": "bar-token-" + user.userid,
        })
        reply.update(user.settings)
        for key in user.omit:
            reply.pop(key, None)
        return reply

    def _user_by_account(self, brokerid, actno):
        for user in self.users.values():
            for account in user.accounts:
                if account.get("company") == brokerid and account.get("actno") == actno:
                    return user
        return None

    # switches -------------------------------------------------------------

    def fail(self, route, status=500, body=None, times=None):
        return self.server.switch(self.base + route, "POST", status=status,
                                  body=body if body is not None else "simulated failure",
                                  times=times)

    def answer(self, route, body, times=None):
        return self.server.switch(self.base + route, "POST", status=200, body=body, times=times)

    # routes ---------------------------------------------------------------

    def _login(self, request):
        body = request.json()
        self.logins.append(body)
        user = self.users.get(body.get("Userid"))
        if user is None:
            return Reply(401, "查無此使用者,請重新輸入!")
        try:
            password = base64.b64decode(body.get("Password", ""), validate=True).decode("utf-8")
        except ValueError:
            return Reply(400, "密碼格式錯誤")
        if password != user.password:
            return Reply(401, "密碼錯誤,請重新輸入!")
        return self.login_reply(user)

    def _check(self, request):
        body = request.json()
        try:
            outcome = self._verify(body)
        except Exception as error:  # any malformed part is a failed check
            outcome = f"{type(error).__name__}: {error}"
        self.checks.append((body, outcome))
        if outcome != "OK":
            return Reply(400, "驗章失敗")
        return {"result": "OK"}

    def _verify(self, body):
        signid = aes_decrypt(body["idno"])
        user = next((u for u in self.users.values() if u.signid == signid), None)
        if user is None or user.certificate is None:
            return "unknown signing id"
        text = urllib.parse.unquote(body["ori_data"], errors="strict")
        if text != signid + CHECK_WORD:
            return "signed text is not the signing id and the check word"
        verify_signature(user.certificate, text, urllib.parse.unquote(body["sign_data"]))
        return "OK"

    def _products(self, request):
        return list(self.products)

    def _codebook(self, request):
        brokerid = request.query.get("brokerid", [None])[0]
        actno = request.query.get("actno", [None])[0]
        if self._user_by_account(brokerid, actno) is None:
            return Reply(400, "查無資料")
        return list(self.foreign_products)

    def _exchanges(self, request):
        return list(self.exchanges)

    def _contracts(self, request, kind):
        kind_id = request.query.get("kind_id", [""])[0]
        return list(self.contracts.get((kind_id, kind), []))

    def _futures(self, request):
        return self._contracts(request, "F")

    def _options(self, request):
        return self._contracts(request, "O")

    def _codeseries(self, request):
        query = {key: values[0] for key, values in request.query.items()}
        if self._user_by_account(query.get("brokerid"), query.get("actno")) is None:
            return Reply(400, "查無資料")
        return [row for row in self.foreign_contracts
                if row["exchange"] == query.get("exchange") and row["symbol"] == query.get("symbol")
                and row["type"] == query.get("type")]

    def _product_info(self, request):
        code = request.json().get("product")
        return list(self.product_info.get(code, []))
