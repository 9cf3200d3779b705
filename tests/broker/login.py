"""The web API's login area: users, "/login", the certificate check "/VA",
and the service addresses the login reply hands out.

An area of ``webapi.WebApi`` (it uses the api's ``server``, ``base`` and
``url``); ``register_login`` sets its state and routes.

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
  "ovtape", "eqtape". ``api.logins`` records the parsed bodies.
* "/VA": body {"ori_data", "sign_data", "idno"}. ``idno`` is decrypted with the
  agreed AES setting to the signing id, which names the user; ``ori_data`` and
  ``sign_data`` are percent-decoded; the signed text must be the signing id
  followed by ``CHECK_WORD`` and the signature (Base64, RSA PKCS#1 v1.5 with
  SHA-256) must verify with the user's certificate. A failure answers status
  400 with "驗章失敗" (``api.checks`` records each check and its outcome).

Other areas find a user by account with ``api.user_by_account(brokerid, actno)``.
"""

from __future__ import annotations

import base64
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


class Login:
    def register_login(self):
        self.users = {}
        self.services = {}
        self.api_version = "0.0.1"
        self.logins = []   # parsed "/login" bodies
        self.checks = []   # (parsed "/VA" body, outcome text)
        self.server.route("POST", self.base + "/login", self._login)
        self.server.route("POST", self.base + "/VA", self._check)

    # addresses ------------------------------------------------------------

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

    def user_by_account(self, brokerid, actno):
        for user in self.users.values():
            for account in user.accounts:
                if account.get("company") == brokerid and account.get("actno") == actno:
                    return user
        return None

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
