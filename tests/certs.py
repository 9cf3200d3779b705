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
import subprocess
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


# ---------------------------------------------------------------- certificates at the edges of the format
#
# Encodings that a certificate builder will not write are made by editing the DER of a certificate
# it did write: an algorithm identifier, a validity time or the key block is replaced, the signature
# is left as it was (the engine checks no signatures).

NULL = b"\x05\x00"
UTC_TIME, GENERALIZED_TIME = 0x17, 0x18

OID = {
    "rsaEncryption": "1.2.840.113549.1.1.1",
    "rsassaPss": "1.2.840.113549.1.1.10",
    "mgf1": "1.2.840.113549.1.1.8",
    "ecPublicKey": "1.2.840.10045.2.1",
    "dsa": "1.2.840.10040.4.1",
    "sha256WithRSAEncryption": "1.2.840.113549.1.1.11",
    "sha1": "1.3.14.3.2.26",
    "sha256": "2.16.840.1.101.3.4.2.1",
    "sha384": "2.16.840.1.101.3.4.2.2",
    "sha512_224": "2.16.840.1.101.3.4.2.5",
    "md5": "1.2.840.113549.2.5",
}


def der(tag: int, content: bytes) -> bytes:
    """One DER value."""
    size = len(content)
    if size < 0x80:
        return bytes([tag, size]) + content
    digits = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(digits)]) + digits + content


def der_values(data: bytes) -> list[bytes]:
    """The whole encodings of the consecutive DER values in `data`."""
    values, i = [], 0
    while i < len(data):
        start, length = i, data[i + 1]
        i += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[i:i + count], "big")
            i += count
        i += length
        values.append(data[start:i])
    return values


def der_content(value: bytes) -> bytes:
    """The content of one DER value (its tag and length stripped)."""
    length = value[1]
    return value[2 + (length & 0x7F if length & 0x80 else 0):]


def der_oid(dotted: str) -> bytes:
    arcs = [int(part) for part in dotted.split(".")]
    body = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(reversed(chunk))
    return der(0x06, bytes(body))


def algorithm(name_or_oid: str, params: bytes = b"") -> bytes:
    """An AlgorithmIdentifier; `params` is the encoded parameters value, or nothing."""
    return der(0x30, der_oid(OID.get(name_or_oid, name_or_oid)) + params)


def pss_parameters(hash_algorithm: bytes | None = None, mask_generation: bytes | None = None,
                   salt_length: int | None = None) -> bytes:
    """RSASSA-PSS-params; fields left as None are left out (their default applies)."""
    body = b""
    if hash_algorithm is not None:
        body += der(0xA0, hash_algorithm)
    if mask_generation is not None:
        body += der(0xA1, mask_generation)
    if salt_length is not None:
        body += der(0xA2, der(0x02, salt_length.to_bytes(max(1, (salt_length.bit_length() + 8) // 8), "big")))
    return der(0x30, body)


def edit_certificate(cert, *, signature_algorithm: bytes | None = None, key_algorithm: bytes | None = None,
                     key_bits: bytes | None = None, not_before: bytes | None = None,
                     not_after: bytes | None = None) -> bytes:
    """The DER of `cert` (a certificate or its DER) with parts replaced: the signature algorithm
    (in the signed part and outside it alike), the key's algorithm identifier or key bytes, the
    validity times (whole encoded values)."""
    data = cert if isinstance(cert, bytes) else cert.public_bytes(serialization.Encoding.DER)
    tbs, outer_algorithm, signature = der_values(der_content(data))
    fields = der_values(der_content(tbs))
    at = 1 if fields[0][0] == 0xA0 else 0  # after the version
    if signature_algorithm is not None:
        fields[at + 1] = outer_algorithm = signature_algorithm
    validity = der_values(der_content(fields[at + 3]))
    validity = [not_before or validity[0], not_after or validity[1]]
    fields[at + 3] = der(0x30, b"".join(validity))
    key_algorithm_now, bits_now = der_values(der_content(fields[at + 5]))
    bits = der(0x03, b"\x00" + key_bits) if key_bits is not None else bits_now
    fields[at + 5] = der(0x30, (key_algorithm or key_algorithm_now) + bits)
    return der(0x30, der(0x30, b"".join(fields)) + outer_algorithm + signature)


def key_bits(public_key, compressed: bool = False) -> bytes:
    """The subject public key bytes of a key, as its certificate holds them."""
    if compressed:
        return public_key.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
    spki = public_key.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return der_content(der_values(der_content(spki))[1])[1:]


def explicit_curve_parameters(curve_name: str, seed: bool = True) -> bytes:
    """ECParameters of a named curve written out in full, as `openssl ecparam` writes them."""
    args = ["openssl", "ecparam", "-name", curve_name, "-param_enc", "explicit", "-outform", "DER"]
    return subprocess.run(args + ([] if seed else ["-no_seed"]), capture_output=True, check=True).stdout


def unprotected_pkcs12(directory, filename: str, key, certificates: list[bytes],
                       password: str = DEFAULT_PASSWORD) -> Pkcs12Bundle:
    """A PKCS#12 file built by hand, so that it can carry certificates that no library would load:
    the key unencrypted (PKCS#8) and the certificates (DER, in order) as plain bags, no MAC."""
    key_bag = der(0x30, der_oid("1.2.840.113549.1.12.10.1.1") + der(0xA0, key.private_bytes(
        serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())))
    cert_bags = [
        der(0x30, der_oid("1.2.840.113549.1.12.10.1.3") + der(0xA0, der(0x30, der_oid("1.2.840.113549.1.9.22.1")
                                                                        + der(0xA0, der(0x04, cert)))))
        for cert in certificates
    ]

    def data(content: bytes) -> bytes:
        return der(0x30, der_oid("1.2.840.113549.1.7.1") + der(0xA0, der(0x04, content)))

    safe = der(0x30, data(der(0x30, key_bag)) + data(der(0x30, b"".join(cert_bags))))
    path = os.path.join(str(directory), filename)
    with open(path, "wb") as file:
        file.write(der(0x30, der(0x02, b"\x03") + data(safe)))
    return Pkcs12Bundle(path, password, key, None)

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
