"""Certificates and PKCS#12 files made at test time with the `cryptography` package.

Every helper writes into a directory the test owns (usually `tmp_path`) and returns what it
made, so a test can check our signatures and parsing against an independent implementation:

    bundle = rsa_pkcs12(tmp_path)                # RSA-2048 user key, certificate and CA chain
    bundle.path, bundle.password                 # what login / the engine take
    bundle.cert.public_key().verify(...)         # check a signature

Keys are slow to make, so the CA keys are made once per test session.
"""

from __future__ import annotations

import datetime
import functools
import os
import threading
from dataclasses import dataclass, field

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID

DEFAULT_PASSWORD = "Cert-Pass-1234"


@dataclass
class Pkcs12Bundle:
    """One PKCS#12 file and what it holds."""

    path: str
    password: str
    key: object | None
    cert: x509.Certificate | None
    chain: list[x509.Certificate] = field(default_factory=list)

    @property
    def cert_der(self) -> bytes:
        return self.cert.public_bytes(serialization.Encoding.DER)


def name(*attributes: tuple) -> x509.Name:
    """x509.Name from (oid, value) pairs, one RDN each, in the given order."""
    return x509.Name([x509.NameAttribute(oid, value) for oid, value in attributes])


@functools.lru_cache(maxsize=None)
def _ca_chain() -> tuple:
    """Root CA and intermediate CA (keys and certificates), made once."""
    now = datetime.datetime.now(datetime.timezone.utc)
    root_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    root_name = name((NameOID.COUNTRY_NAME, "TW"), (NameOID.ORGANIZATION_NAME, "Velmora Test Root CA"))
    root = (
        x509.CertificateBuilder()
        .subject_name(root_name)
        .issuer_name(root_name)
        .public_key(root_key.public_key())
        .serial_number(1)
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=3650))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(root_key, hashes.SHA256())
    )
    mid_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    mid_name = name((NameOID.COUNTRY_NAME, "TW"), (NameOID.ORGANIZATION_NAME, "Velmora Test Issuing CA"))
    mid = (
        x509.CertificateBuilder()
        .subject_name(mid_name)
        .issuer_name(root_name)
        .public_key(mid_key.public_key())
        .serial_number(2)
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=3650))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .sign(root_key, hashes.SHA256())
    )
    return root_key, root, mid_key, mid


def issue(public_key, subject: x509.Name, *, serial: int | None = None, days: int = 365,
          not_before: datetime.datetime | None = None, hash_algorithm=hashes.SHA256(),
          self_signed_key=None, rsa_padding=None) -> x509.Certificate:
    """A certificate for `public_key`, issued by the intermediate CA (or self-signed with
    `self_signed_key`); `hash_algorithm` None for Ed25519/Ed448 signers."""
    _, _, mid_key, mid = _ca_chain()
    start = not_before or (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=1))
    start = start.replace(microsecond=0)
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(subject if self_signed_key else mid.subject)
        .public_key(public_key)
        .serial_number(serial if serial is not None else x509.random_serial_number())
        .not_valid_before(start)
        .not_valid_after(start + datetime.timedelta(days=days))
    )
    signer = self_signed_key or mid_key
    kwargs = {"rsa_padding": rsa_padding} if rsa_padding is not None else {}
    return builder.sign(signer, hash_algorithm, **kwargs)


def write_pkcs12(directory, filename: str, key, cert, chain=(), password: str = DEFAULT_PASSWORD,
                 encryption=None) -> Pkcs12Bundle:
    """Writes key, certificate and further certificates as one PKCS#12 file."""
    path = os.path.join(str(directory), filename)
    if encryption is None:
        encryption = (serialization.BestAvailableEncryption(password.encode("utf-8"))
                      if password else serialization.NoEncryption())
    data = pkcs12.serialize_key_and_certificates(b"velmora", key, cert, list(chain) or None, encryption)
    with open(path, "wb") as file:
        file.write(data)
    return Pkcs12Bundle(path, password, key, cert, list(chain))


def user_subject(common_name: str = "Test User") -> x509.Name:
    return name(
        (NameOID.COUNTRY_NAME, "TW"),
        (NameOID.ORGANIZATION_NAME, "Velmora Futures"),
        (NameOID.COMMON_NAME, common_name),
    )


def rsa_pkcs12(directory, password: str = DEFAULT_PASSWORD, *, common_name: str = "Test User",
               key_size: int = 2048, with_chain: bool = True, filename: str = "user-rsa.p12",
               days: int = 365, not_before=None) -> Pkcs12Bundle:
    """RSA user key with its certificate; with the issuing and root CA certificates unless
    `with_chain` is false (then the certificate is self-signed)."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=key_size)
    if with_chain:
        root_key, root, mid_key, mid = _ca_chain()
        cert = issue(key.public_key(), user_subject(common_name), days=days, not_before=not_before)
        chain = [mid, root]
    else:
        cert = issue(key.public_key(), user_subject(common_name), days=days, not_before=not_before,
                     self_signed_key=key)
        chain = []
    return write_pkcs12(directory, filename, key, cert, chain, password)


def user_pkcs12(directory, signid: str, password: str = DEFAULT_PASSWORD,
                filename: str = "user.p12") -> Pkcs12Bundle:
    """The certificate a user logs in with: RSA-2048, common name = signing id, with chain."""
    return rsa_pkcs12(directory, password, common_name=signid, filename=filename)


def ec_pkcs12(directory, password: str = DEFAULT_PASSWORD, *, curve=None,
              filename: str = "user-ec.p12") -> Pkcs12Bundle:
    """EC (P-256 unless `curve` is given) user key with its CA-issued certificate."""
    key = ec.generate_private_key(curve or ec.SECP256R1())
    cert = issue(key.public_key(), user_subject("EC User"))
    _, root, _, mid = _ca_chain()
    return write_pkcs12(directory, filename, key, cert, [mid, root], password)


def cert_only_pkcs12(directory, password: str = DEFAULT_PASSWORD,
                     filename: str = "cert-only.p12") -> Pkcs12Bundle:
    """A PKCS#12 file holding a certificate and no private key."""
    _, root, _, mid = _ca_chain()
    path = os.path.join(str(directory), filename)
    data = pkcs12.serialize_key_and_certificates(
        b"velmora", None, None, [mid],
        serialization.BestAvailableEncryption(password.encode("utf-8")))
    with open(path, "wb") as file:
        file.write(data)
    return Pkcs12Bundle(path, password, None, None, [mid])


def not_pkcs12(directory, filename: str = "not-a-certificate.p12") -> str:
    """A file that exists but holds no PKCS#12 data."""
    path = os.path.join(str(directory), filename)
    with open(path, "wb") as file:
        file.write(b"-----BEGIN NOTHING-----\nthis is not a PKCS#12 file\n")
    return path


# Paths a careless or hostile caller may pass for a certificate: reading any of
# them whole would never end, block, or take gigabytes.
NOT_A_STORE = ("endless device", "named pipe", "huge file")


def not_a_store(directory, kind: str) -> str:
    """A path of one of NOT_A_STORE."""
    if kind == "endless device":
        return "/dev/zero"
    path = os.path.join(str(directory), kind.replace(" ", "-"))
    if os.path.exists(path):
        return path
    if kind == "named pipe":
        os.mkfifo(path)
    else:
        with open(path, "wb") as file:  # sparse: no disk is used
            file.truncate(1 << 30)
    return path


def run_bounded(function, path: str, seconds: float = 20):
    """function() on another thread, failing the test if it does not end in time.

    A reader stuck on a named pipe is released by opening its other end."""
    box = {}

    def run():
        try:
            box["result"] = function()
        except BaseException as error:  # noqa: B036 (handed to the test's thread)
            box["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(seconds)
    if thread.is_alive():
        if os.path.exists(path) and not os.path.isfile(path) and path != "/dev/zero":
            os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        thread.join(5)
        raise AssertionError(f"reading {path!r} did not end within {seconds} s")
    if "error" in box:
        raise box["error"]
    return box["result"]
