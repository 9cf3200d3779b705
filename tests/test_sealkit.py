"""The certificate signing engine, checked against the `cryptography` package and `openssl`."""

import base64
import datetime
import json
import os
import subprocess
import sys
import textwrap
import threading

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, padding, rsa
from cryptography.hazmat.primitives.serialization import pkcs7
from cryptography.x509.name import _ASN1Type
from cryptography.x509.oid import NameOID

import certs
from velmora.sealkit import sealengine
from velmora.sealkit import sealkit as sealkit_module
from velmora.sealkit.faultlist import ErrCode
from velmora.sealkit.flag import Flag
from velmora.sealkit.sealengine import Sealengine
from velmora.sealkit.sealkit import Sealkit

SUCCESS, ERROR, INVALID_PARAM, CERT_NOT_FOUND, INVALID_CERT = 0, 5001, 5005, 5010, 5040


# ---------------------------------------------------------------- fixtures and helpers

@pytest.fixture(scope="module")
def files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("certs")
    return {
        "rsa": certs.rsa_pkcs12(directory),
        "ec": certs.ec_pkcs12(directory),
        "cert_only": certs.cert_only_pkcs12(directory),
        "not_p12": certs.not_pkcs12(directory),
        "dir": str(directory),
    }


@pytest.fixture
def test_mode(monkeypatch):
    monkeypatch.setattr(sealengine, "test_mode", True)


def on_new_thread(function):
    """Runs `function` on a new thread and returns its result."""
    box = {}
    thread = threading.Thread(target=lambda: box.update(result=function()))
    thread.start()
    thread.join(timeout=30)
    return box["result"]


def der_values(data):
    """(tag, content) of each DER value in `data`."""
    values, i = [], 0
    while i < len(data):
        tag, length = data[i], data[i + 1]
        i += 2
        if length & 0x80:
            count = length & 0x7F
            length = int.from_bytes(data[i:i + count], "big")
            i += count
        values.append((tag, data[i:i + length]))
        i += length
    return values


def signed_data(der):
    """The parts of a DER PKCS#7 signed-data that the checks look at."""
    (_, content_info), = der_values(der)
    _, (_, explicit) = der_values(content_info)
    (_, body), = der_values(explicit)
    parts = der_values(body)
    encapsulated = der_values(parts[2][1])
    content = der_values(encapsulated[1][1])[0][1] if len(encapsulated) > 1 else None
    certificates = [tag for tag, _ in parts if tag == 0xA0]
    signer_infos = der_values(parts[-1][1])
    signer = der_values(signer_infos[0][1])
    return {
        "content": content,
        "certificate_fields": len(certificates),
        "signers": len(signer_infos),
        "signer_tags": [tag for tag, _ in signer],
        "signature": signer[-1][1],
    }


def expected_info(cert):
    """What parse_cert must report, as the `cryptography` package reads it."""
    return {
        "subject": cert.subject.rfc4514_string(),
        "issuer": cert.issuer.rfc4514_string(),
        "serial_number": cert.serial_number,
        "version": cert.version.name,
        "public_key": cert.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode("utf-8"),
        "not_valid_before": cert.not_valid_before_utc.isoformat(),
        "not_valid_after": cert.not_valid_after_utc.isoformat(),
        "signature_algorithm": cert.signature_algorithm_oid._name,
        "signature_hash_algorithm": cert.signature_hash_algorithm.name,
        "signature": cert.signature.hex(),
    }


def b64_of(cert):
    return base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode("ascii")


def openssl(*args, **kwargs):
    return subprocess.run(["openssl", *args], capture_output=True, check=False, **kwargs)


# ---------------------------------------------------------------- tables

def test_errcode_table_order_and_values():
    names = [n for n in vars(ErrCode) if not n.startswith("__")]
    assert len(names) == 90
    assert names[:3] == ["QZ_RTN_SUCCESS", "QZ_RTN_ERROR", "QZ_RTN_MEMALLOC_ERROR"]
    assert names.index("QZ_RTN_CERT_UNSPECIFIED") == names.index("QZ_RTN_CERT_REVOKED") + 1
    assert names.index("SEALKIT_RTN_CRL_NOISSUER") == names.index("QZ_RTN_BAD_PASSWD") + 1
    assert names[-1] == "QZ_RTN_SOCKET_SETNONBLOCK_ERROR"
    values = [getattr(ErrCode, n) for n in names]
    assert len(set(values)) == 89 and 5027 not in values
    assert ErrCode.QZ_RTN_CERT_REVOKED == ErrCode.QZ_RTN_CERT_UNSPECIFIED == 5020
    assert ErrCode.QZ_RTN_CERT_REMOVEFROMCRL == 5028 and ErrCode.QZ_RTN_SUCCESS == 0
    assert all(5001 <= v <= 5909 for v in values[1:])
    assert (ErrCode.QZ_RTN_INVALID_PARAM, ErrCode.QZ_RTN_CERT_NOT_FOUND, ErrCode.QZ_RTN_INVALID_CERT) == (
        INVALID_PARAM, CERT_NOT_FOUND, INVALID_CERT)


def test_flag_table():
    names = [n for n in vars(Flag) if n.startswith("QZ_")]
    assert len(names) == 116
    families = {}
    for family in ("FLAG", "TYPE", "ALGOR", "KU", "XKU", "NS_CERTTYPE"):
        families[family] = sum(1 for n in names if n.startswith(f"QZ_{family}_"))
    assert families == {"FLAG": 37, "TYPE": 29, "ALGOR": 18, "KU": 9, "XKU": 16, "NS_CERTTYPE": 7}
    assert names[:4] == ["QZ_FLAG_VERIFY_CRL", "QZ_FLAG_CERT_NOATTACH", "QZ_FLAG_CERT_ATTACHALL",
                         "QZ_FLAG_ADD_SIGNINGTIME"]
    assert names[-1] == "QZ_TYPE_CRLEXT_CRLNUMBER"
    assert Flag.QZ_FLAG_VERIFY_FULL == 3 and Flag.QZ_FLAG_1_5_COMPATABLE == 278528
    assert Flag.QZ_FLAG_VERIFY_CONTENT_ONLY == 0
    assert Flag.QZ_ALGOR_SHA256 == "SHA256" and Flag.QZ_ALGOR_SHA256_SHA1 == 8
    assert Flag.QZ_FLAG_ENABLE_EMPTY_PASSWORD == Flag.QZ_FLAG_BASE64_ENCODE == 4096
    assert Flag.QZ_ALGOR_AES_256 == Flag.QZ_ALGOR_SHA224_SHA1 == 7
    texts = [n for n in names if isinstance(getattr(Flag, n), str)]
    assert texts == ["QZ_ALGOR_MD5", "QZ_ALGOR_SHA1", "QZ_ALGOR_SHA224", "QZ_ALGOR_SHA256",
                     "QZ_ALGOR_SHA384", "QZ_ALGOR_SHA512"]
    assert Flag.QZ_KU_DECIPHER_ONLY == 32768 and Flag.QZ_XKU_SXNET == 32768
    assert 8 not in [getattr(Flag, n) for n in names if n.startswith("QZ_NS_CERTTYPE_")]


def test_engine_module_surface():
    methods = [n for n in vars(Sealengine) if not n.startswith("__")]
    assert methods == ["sign_pkcs1", "sign_pkcs7", "parse_cert", "generate_key_pair", "generate_csr",
                       "get_faultlist"]
    assert all(isinstance(vars(Sealengine)[n], staticmethod) for n in methods)
    assert sealengine.test_mode is False and sealengine.ErrCode is ErrCode
    assert isinstance(sealengine._local, threading.local)


# ---------------------------------------------------------------- result codes per thread

def test_fresh_thread_reads_error_not_success():
    assert on_new_thread(Sealengine.get_faultlist) == ERROR
    assert on_new_thread(Sealkit.get_faultlist) == ERROR


def test_codes_stay_per_thread(files):
    Sealengine.generate_key_pair(1536)
    assert Sealengine.get_faultlist() == INVALID_PARAM
    barrier = threading.Barrier(4)

    def worker(sign):
        barrier.wait()
        if sign:
            Sealengine.sign_pkcs1(files["rsa"].path, files["rsa"].password, "SHA256", "x")
        else:
            Sealengine.sign_pkcs1(files["not_p12"], "pw", "SHA256", "x")
        barrier.wait()
        return Sealengine.get_faultlist()

    results = {}
    threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, worker(i % 2 == 0)))
               for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    assert results == {0: SUCCESS, 1: CERT_NOT_FOUND, 2: SUCCESS, 3: CERT_NOT_FOUND}
    assert Sealengine.get_faultlist() == INVALID_PARAM
    assert sealengine._local.faultlist == INVALID_PARAM


# ---------------------------------------------------------------- PKCS#1

def test_sign_pkcs1_verifies_with_cryptography_and_openssl(files, tmp_path):
    bundle = files["rsa"]
    for text in ["order text 1234", "", "中文委託 éø"]:
        signature = base64.b64decode(Sealengine.sign_pkcs1(bundle.path, bundle.password, "SHA256", text))
        assert Sealengine.get_faultlist() == SUCCESS
        assert len(signature) == 256
        bundle.cert.public_key().verify(signature, text.encode("utf-8"), padding.PKCS1v15(), hashes.SHA256())
    (tmp_path / "data").write_bytes("中文委託 éø".encode("utf-8"))
    (tmp_path / "sig").write_bytes(signature)
    (tmp_path / "pub.pem").write_bytes(bundle.cert.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    result = openssl("dgst", "-sha256", "-verify", str(tmp_path / "pub.pem"), "-signature",
                     str(tmp_path / "sig"), str(tmp_path / "data"))
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("name, algorithm", [("sha1", hashes.SHA1()), ("Sha384", hashes.SHA384()),
                                             ("sha512", hashes.SHA512()), ("sha3_256", hashes.SHA3_256())])
def test_sign_pkcs1_hash_by_name_in_any_case(files, name, algorithm):
    bundle = files["rsa"]
    results = {Sealengine.sign_pkcs1(bundle.path, bundle.password, n, "abc")
               for n in (name, name.upper(), name.lower())}
    assert len(results) == 1 and Sealengine.get_faultlist() == SUCCESS
    bundle.cert.public_key().verify(base64.b64decode(results.pop()), b"abc", padding.PKCS1v15(), algorithm)


# Every hash of the engine's table that the reference package signs with.
SIGNING_HASHES = ["MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SHA512_224", "SHA512_256",
                  "SHA3_224", "SHA3_256", "SHA3_384", "SHA3_512", "SM3"]


@pytest.mark.parametrize("name", SIGNING_HASHES)
def test_sign_pkcs1_signs_with_every_hash_the_reference_signs_with(files, name):
    bundle = files["rsa"]
    signature = base64.b64decode(Sealkit.sign_pkcs1(bundle.path, bundle.password, name.lower(), "委託 abc"))
    assert Sealkit.get_faultlist() == SUCCESS
    algorithm = getattr(hashes, name)()
    # PKCS#1 v1.5 is deterministic: the reference makes the very same bytes.
    assert signature == bundle.key.sign("委託 abc".encode("utf-8"), padding.PKCS1v15(), algorithm)
    bundle.cert.public_key().verify(signature, "委託 abc".encode("utf-8"), padding.PKCS1v15(), algorithm)


@pytest.mark.parametrize("case, code", [
    ("missing file", CERT_NOT_FOUND),
    ("wrong password", CERT_NOT_FOUND),
    ("not pkcs12", CERT_NOT_FOUND),
    ("directory", CERT_NOT_FOUND),
    ("nul in path", CERT_NOT_FOUND),
    ("lone surrogate text", CERT_NOT_FOUND),
    ("missing file and bad hash", CERT_NOT_FOUND),
    ("hyphenated hash", INVALID_PARAM),
    ("unknown hash", INVALID_PARAM),
    ("hash name that is not UTF-8", INVALID_PARAM),
    ("no private key", INVALID_PARAM),
    ("hash needs arguments", ERROR),
    ("ec key", ERROR),
])
def test_sign_pkcs1_failures(files, case, code):
    rsa_file = files["rsa"]
    args = {
        "missing file": (os.path.join(files["dir"], "nope.p12"), "pw", "SHA256", "x"),
        "wrong password": (rsa_file.path, "wrong", "SHA256", "x"),
        "not pkcs12": (files["not_p12"], "pw", "SHA256", "x"),
        "directory": (files["dir"], "pw", "SHA256", "x"),
        "nul in path": ("a\0b.p12", "pw", "SHA256", "x"),
        "lone surrogate text": (rsa_file.path, rsa_file.password, "SHA256", "bad \ud800"),
        "missing file and bad hash": (os.path.join(files["dir"], "nope.p12"), "pw", "SHA-256", "x"),
        "hyphenated hash": (rsa_file.path, rsa_file.password, "SHA-256", "x"),
        "unknown hash": (rsa_file.path, rsa_file.password, "blake2b", "x"),
        "hash name that is not UTF-8": (rsa_file.path, rsa_file.password, "sha256\udc00", "x"),
        "no private key": (files["cert_only"].path, files["cert_only"].password, "SHA256", "x"),
        "hash needs arguments": (rsa_file.path, rsa_file.password, "shake128", "x"),
        "ec key": (files["ec"].path, files["ec"].password, "SHA256", "x"),
    }[case]
    assert Sealengine.sign_pkcs1(*args) == ""
    assert Sealengine.get_faultlist() == code


def test_test_mode_reraises_the_caught_error(files, test_mode):
    missing = os.path.join(files["dir"], "nope.p12")
    for operation in (Sealengine.sign_pkcs1, Sealengine.sign_pkcs7):
        with pytest.raises(FileNotFoundError):
            operation(missing, "pw", "SHA256", "x")
        assert Sealengine.get_faultlist() == ERROR
    with pytest.raises(ValueError, match="Invalid password or PKCS12 data"):
        Sealengine.sign_pkcs1(files["rsa"].path, "wrong", "SHA256", "x")
    for name in ("SHA-1", "sha1\udc00"):
        with pytest.raises(AttributeError):
            Sealengine.sign_pkcs7(files["rsa"].path, files["rsa"].password, name, "x")
    with pytest.raises(TypeError):
        Sealengine.sign_pkcs7(files["rsa"].path, files["rsa"].password, "MD5", "x")
    assert Sealengine.get_faultlist() == ERROR
    # parse_cert does not consult test mode.
    assert Sealengine.parse_cert(missing, "pw") == {}
    assert Sealengine.get_faultlist() == CERT_NOT_FOUND


@pytest.mark.parametrize("front", [Sealengine, Sealkit])
@pytest.mark.parametrize("operation", ["sign_pkcs1", "sign_pkcs7"])
@pytest.mark.parametrize("path, error", [("nope.p12", FileNotFoundError), ("", IsADirectoryError)])
def test_test_mode_reraises_an_unreadable_file_as_its_own_os_error(files, test_mode, front, operation,
                                                                   path, error):
    path = os.path.join(files["dir"], path)
    with pytest.raises(error) as raised:
        getattr(front, operation)(path, "pw", "SHA256", "x")
    assert type(raised.value) is error and raised.value.filename == path
    assert front.get_faultlist() == ERROR


@pytest.mark.parametrize("kind", certs.NOT_A_STORE)
def test_only_a_regular_file_of_sane_size_is_read(files, monkeypatch, kind):
    path = certs.not_a_store(files["dir"], kind)
    for operation in (lambda: Sealengine.sign_pkcs1(path, "pw", "SHA256", "x"),
                      lambda: Sealengine.sign_pkcs7(path, "pw", "SHA256", "x"),
                      lambda: Sealengine.parse_cert(path, "pw")):
        # The code is read on the thread that made the call: codes are per thread.
        result, code = certs.run_bounded(lambda: (operation(), Sealengine.get_faultlist()), path)
        assert result in ("", {}) and code == CERT_NOT_FOUND
    monkeypatch.setattr(sealengine, "test_mode", True)
    with pytest.raises(OSError) as raised:
        certs.run_bounded(lambda: Sealengine.sign_pkcs1(path, "pw", "SHA256", "x"), path)
    assert raised.value.filename == path


@pytest.mark.parametrize("front", [Sealengine, Sealkit])
def test_entry_check_refuses_non_text_and_keeps_code(files, front):
    class Text(str):
        pass

    Sealengine.generate_key_pair(1)
    for position in range(4):
        args = [files["rsa"].path, files["rsa"].password, "SHA256", "x"]
        for bad in (None, b"x", 5, Text("x")):
            args[position] = bad
            with pytest.raises(TypeError, match=["pfx_file", "pfx_password", "hash_algorithm",
                                                 "plaintext"][position]):
                front.sign_pkcs1(*args)
    with pytest.raises(TypeError, match="base64_cert"):
        front.parse_cert(base64_cert=b"AAAA")
    with pytest.raises(TypeError, match="key_length"):
        front.generate_key_pair("2048")
    with pytest.raises(TypeError, match="hash_algorithm"):
        front.generate_csr(2048, Text("sha256"))
    with pytest.raises(TypeError, match="subject"):
        front.generate_csr(2048, "sha256", [("COMMON_NAME", "x")])
    assert Sealengine.get_faultlist() == INVALID_PARAM


# ---------------------------------------------------------------- PKCS#7

@pytest.mark.parametrize("detached", [False, True])
@pytest.mark.parametrize("text", ["plain text", "line one\nline two\r\nline three\n", "", "中文"])
def test_sign_pkcs7_rsa_equals_cryptography(files, text, detached):
    bundle = files["rsa"]
    ours = base64.b64decode(Sealengine.sign_pkcs7(bundle.path, bundle.password, "sha256", text, detached))
    assert Sealengine.get_faultlist() == SUCCESS
    options = [pkcs7.PKCS7Options.NoAttributes]
    if detached:
        options.append(pkcs7.PKCS7Options.DetachedSignature)
    theirs = (pkcs7.PKCS7SignatureBuilder().set_data(text.encode("utf-8"))
              .add_signer(bundle.cert, bundle.key, hashes.SHA256())
              .sign(serialization.Encoding.DER, options))
    assert ours == theirs


@pytest.mark.parametrize("kind, hash_name", [("rsa", "SHA384"), ("ec", "sha256"), ("ec", "Sha512")])
@pytest.mark.parametrize("detached", [False, True])
def test_sign_pkcs7_verifies_with_openssl_and_cryptography(files, tmp_path, kind, hash_name, detached):
    bundle = files[kind]
    text = "first\nsecond\n"
    canonical = b"first\r\nsecond\r\n"
    der = base64.b64decode(Sealengine.sign_pkcs7(bundle.path, bundle.password, hash_name, text, detached))
    parts = signed_data(der)
    # One signer, no signed attributes ([0] in the SignerInfo), and one certificate: the signer's,
    # though the file also holds the issuing and root CA certificates.
    assert parts["signers"] == 1 and 0xA0 not in parts["signer_tags"]
    assert pkcs7.load_der_pkcs7_certificates(der) == [bundle.cert]
    assert parts["content"] == (None if detached else canonical)
    algorithm = getattr(hashes, hash_name.upper())()
    if kind == "rsa":
        bundle.cert.public_key().verify(parts["signature"], canonical, padding.PKCS1v15(), algorithm)
    else:
        bundle.cert.public_key().verify(parts["signature"], canonical, ec.ECDSA(algorithm))

    (tmp_path / "p7.der").write_bytes(der)
    (tmp_path / "content").write_bytes(canonical)
    args = ["cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", str(tmp_path / "p7.der"),
            "-out", str(tmp_path / "out")]
    if detached:
        args += ["-content", str(tmp_path / "content")]
    result = openssl(*args)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out").read_bytes() == canonical


@pytest.mark.parametrize("front", [Sealengine, Sealkit])
def test_sign_pkcs7_detached_by_truth_value(files, front):
    bundle = files["rsa"]

    def content(detached):
        return signed_data(base64.b64decode(
            front.sign_pkcs7(bundle.path, bundle.password, "SHA256", "abc", detached)))["content"]

    assert content(1) is None and content("yes") is None
    assert content([]) == b"abc" and content(0) == b"abc"
    assert signed_data(base64.b64decode(
        front.sign_pkcs7(bundle.path, bundle.password, "SHA256", "abc")))["content"] == b"abc"


@pytest.mark.parametrize("case, code", [
    ("wrong password", CERT_NOT_FOUND),
    ("lone surrogate", CERT_NOT_FOUND),
    ("no such hash", INVALID_PARAM),
    ("hash the builder refuses", ERROR),
    ("no key or certificate", ERROR),
])
def test_sign_pkcs7_failures(files, case, code):
    bundle = files["rsa"]
    args = {
        "wrong password": (bundle.path, "nope", "SHA256", "x"),
        "lone surrogate": (bundle.path, bundle.password, "SHA256", "\udfff"),
        "no such hash": (bundle.path, bundle.password, "sha-256", "x"),
        "hash the builder refuses": (bundle.path, bundle.password, "sha1", "x"),
        "no key or certificate": (files["cert_only"].path, files["cert_only"].password, "SHA256", "x"),
    }[case]
    assert Sealengine.sign_pkcs7(*args) == ""
    assert Sealengine.get_faultlist() == code


# ---------------------------------------------------------------- older PKCS#12 files

@pytest.fixture(scope="module")
def older_files(files, tmp_path_factory):
    """The RSA bundle re-exported by `openssl` in RC2-40 encryption and without a MAC."""
    directory = tmp_path_factory.mktemp("older")
    bundle = files["rsa"]
    (directory / "key.pem").write_bytes(bundle.key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    (directory / "cert.pem").write_bytes(bundle.cert.public_bytes(serialization.Encoding.PEM))
    made = {}
    for kind, extra in (("legacy", ["-legacy"]), ("no mac", ["-nomac"])):
        path = directory / f"{kind.replace(' ', '-')}.p12"
        result = openssl("pkcs12", "-export", *extra, "-inkey", str(directory / "key.pem"),
                         "-in", str(directory / "cert.pem"), "-out", str(path), "-passout", "pass:older-pw")
        if result.returncode == 0:
            made[kind] = str(path)
    return made


@pytest.mark.parametrize("kind", ["legacy", "no mac"])
def test_older_pkcs12_files_open(files, older_files, kind):
    if kind not in older_files:
        pytest.skip(f"openssl cannot write {kind} PKCS#12 files here")
    path, bundle = older_files[kind], files["rsa"]
    signature = Sealengine.sign_pkcs1(path, "older-pw", "SHA256", "abc")
    assert Sealengine.get_faultlist() == SUCCESS
    bundle.cert.public_key().verify(base64.b64decode(signature), b"abc", padding.PKCS1v15(), hashes.SHA256())
    assert Sealengine.parse_cert(path, "older-pw") == expected_info(bundle.cert)
    assert Sealengine.sign_pkcs7(path, "older-pw", "SHA256", "abc") != ""
    assert Sealengine.sign_pkcs1(path, "not-the-password", "SHA256", "abc") == ""
    assert Sealengine.get_faultlist() == CERT_NOT_FOUND


def test_legacy_file_leaves_the_process_default_algorithms_alone(older_files):
    """Opening an RC2-40 file must not make legacy algorithms (MD4) appear for hashlib or ssl."""
    if "legacy" not in older_files:
        pytest.skip("openssl cannot write legacy PKCS#12 files here")
    script = textwrap.dedent(f"""
        import hashlib, sys
        def md4():
            try:
                hashlib.new("md4")
                return True
            except ValueError:
                return False
        if md4():
            sys.exit(3)  # the system configuration enables the legacy provider itself
        from velmora.sealkit.sealengine import Sealengine
        assert Sealengine.sign_pkcs1({older_files["legacy"]!r}, "older-pw", "SHA256", "x") != ""
        sys.exit(1 if md4() else 0)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, env=env, check=False)
    if result.returncode == 3:
        pytest.skip("MD4 is enabled by the system's OpenSSL configuration")
    assert result.returncode == 0, result.stderr.decode()


# ---------------------------------------------------------------- certificate parsing

def odd_subject():
    """A subject that exercises the RFC 4514 spelling: escapes, string types, multi-valued RDNs."""
    return x509.Name([
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COUNTRY_NAME, "TW")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.DOMAIN_COMPONENT, "example")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.LOCALITY_NAME, "臺北市", _ASN1Type.BMPString)]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.STATE_OR_PROVINCE_NAME, "Ünï",
                                                           _ASN1Type.UniversalString)]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.ORGANIZATION_NAME, " lead, trail "),
                                        x509.NameAttribute(NameOID.ORGANIZATIONAL_UNIT_NAME, "#1 desk")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.X500_UNIQUE_IDENTIFIER, b"\x01\xfe",
                                                           _ASN1Type.BitString)]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.EMAIL_ADDRESS, "u@example.com")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.SERIAL_NUMBER, "A123456789")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.USER_ID, "uid-7"),
                                        x509.NameAttribute(NameOID.STREET_ADDRESS, " ")]),
        x509.RelativeDistinguishedName([x509.NameAttribute(NameOID.COMMON_NAME, 'Doe, "J" <x>;a+b\\c=d')]),
    ])


@pytest.fixture(scope="module")
def varied_certs(files):
    rsa_key = files["rsa"].key
    ec_key = ec.generate_private_key(ec.SECP384R1())
    ed_key = ed25519.Ed25519PrivateKey.generate()
    old = datetime.datetime(2000, 2, 29, 12, 30, 45, tzinfo=datetime.timezone.utc)
    across_2050 = datetime.datetime(2049, 12, 31, 23, 59, 59, tzinfo=datetime.timezone.utc)
    return {
        "odd subject": certs.issue(rsa_key.public_key(), odd_subject(), serial=1),
        "expired": certs.issue(rsa_key.public_key(), certs.user_subject(), not_before=old, days=30),
        "generalized time": certs.issue(rsa_key.public_key(), certs.user_subject(), not_before=across_2050,
                                        days=400),
        "ecdsa sha384": certs.issue(ec_key.public_key(), certs.user_subject("ec"), self_signed_key=ec_key,
                                    hash_algorithm=hashes.SHA384()),
        "rsa pss": certs.issue(rsa_key.public_key(), certs.user_subject("pss"), self_signed_key=rsa_key,
                               rsa_padding=padding.PSS(padding.MGF1(hashes.SHA256()), 32)),
        "sha3": certs.issue(rsa_key.public_key(), certs.user_subject("sha3"), self_signed_key=rsa_key,
                            hash_algorithm=hashes.SHA3_256()),
        "ed25519": certs.issue(ed_key.public_key(), certs.user_subject("ed"), self_signed_key=ed_key,
                               hash_algorithm=None),
    }


@pytest.mark.parametrize("kind", ["rsa", "ec"])
def test_parse_cert_of_pkcs12_equals_cryptography(files, kind):
    bundle = files[kind]
    info = Sealengine.parse_cert(bundle.path, bundle.password)
    assert Sealengine.get_faultlist() == SUCCESS
    assert info == expected_info(bundle.cert)
    assert list(info) == list(expected_info(bundle.cert))
    assert isinstance(info["serial_number"], int) and '"serial_number": ' in json.dumps(info)


@pytest.mark.parametrize("kind", ["odd subject", "expired", "generalized time", "ecdsa sha384", "rsa pss",
                                  "sha3"])
def test_parse_cert_of_base64_equals_cryptography(varied_certs, kind):
    cert = varied_certs[kind]
    info = Sealkit.parse_cert(base64_cert=b64_of(cert))
    assert Sealkit.get_faultlist() == SUCCESS
    assert info == expected_info(cert)
    assert info["not_valid_before"].endswith("+00:00") and info["not_valid_after"].endswith("+00:00")


def test_parse_cert_accepts_base64_in_lines(files):
    text = b64_of(files["rsa"].cert)
    assert Sealengine.parse_cert(base64_cert="\n".join(textwrap.wrap(text, 64)) + "\n") == \
        Sealengine.parse_cert(base64_cert=text)
    assert Sealengine.get_faultlist() == SUCCESS


def test_parse_cert_signature_without_hash_is_not_handled(varied_certs):
    with pytest.raises(AttributeError):
        Sealengine.parse_cert(base64_cert=b64_of(varied_certs["ed25519"]))
    assert Sealengine.get_faultlist() == ERROR


def test_parse_cert_source_choice(files, varied_certs):
    bundle = files["rsa"]
    other = varied_certs["expired"]
    other_b64 = b64_of(other)
    mine = expected_info(bundle.cert)
    theirs = expected_info(other)
    assert Sealengine.parse_cert(bundle.path, bundle.password, "%%% not base64 %%%") == mine
    assert Sealengine.parse_cert(bundle.path, None, other_b64) == theirs
    assert Sealengine.parse_cert(None, bundle.password, other_b64) == theirs
    assert Sealengine.parse_cert(None, None, other_b64) == theirs
    for args in [(bundle.path,), (None, bundle.password), ()]:
        assert Sealengine.parse_cert(*args) == {}
        assert Sealengine.get_faultlist() == INVALID_PARAM


@pytest.mark.parametrize("case, code", [
    ("empty path", CERT_NOT_FOUND),
    ("wrong password", CERT_NOT_FOUND),
    ("not pkcs12", CERT_NOT_FOUND),
    ("lone surrogate password", CERT_NOT_FOUND),
    ("no certificate", CERT_NOT_FOUND),
    ("empty base64", INVALID_CERT),
    ("not a certificate", INVALID_CERT),
])
def test_parse_cert_failures(files, case, code):
    args = {
        "empty path": ("", "pw"),
        "wrong password": (files["rsa"].path, "wrong"),
        "not pkcs12": (files["not_p12"], "pw"),
        "lone surrogate password": (files["rsa"].path, "\ud800"),
        "no certificate": (files["cert_only"].path, files["cert_only"].password),
        "empty base64": (None, None, ""),
        "not a certificate": (None, None, base64.b64encode(b"\x30\x03\x02\x01\x01").decode()),
    }[case]
    assert Sealengine.parse_cert(*args) == {}
    assert Sealengine.get_faultlist() == code


@pytest.mark.parametrize("find, replace", [
    (b"\x0c\x09Test User", b"\x0c\x09\xffest User"),          # a byte that starts nothing
    (b"\x0c\x09Test User", b"\x0c\x09Test Use\xc3"),          # a sequence cut short
    (b"\x0c\x09Test User", b"\x0c\x09\xed\xa0\x80t User"),    # an encoded surrogate
    (b"\x0c\x09Test User", b"\x0c\x09Test \xd6\xe9er"),       # found by mutating bytes at random
    (b"\x13\x02TW", b"\x13\x02T\xa4"),                         # a printable string that is not text
    (b"\x13\x02TW", b"\x13\x02\xd6W"),                         # found by mutating bytes at random
    (b"\x13\x02TW", b"\x16\x02\xffW"),                         # an IA5 string that is not text
    (b"\x0c\x09Test User", b"\x1e\x09Test User"),              # UTF-16 of an odd length
    (b"\x13\x02TW", b"\x1c\x02TW"),                             # UTF-32 of a length not a multiple of 4
])
def test_parse_cert_refuses_a_certificate_whose_names_do_not_decode(files, find, replace):
    der = files["rsa"].cert_der
    assert der.count(find) >= 1
    text = base64.b64encode(der.replace(find, replace, 1)).decode("ascii")
    assert Sealengine.parse_cert(base64_cert=text) == {}
    assert Sealengine.get_faultlist() == INVALID_CERT


def test_parse_cert_bad_padding_raises_the_decoders_error(files):
    import binascii

    with pytest.raises(binascii.Error):
        Sealengine.parse_cert(base64_cert=b64_of(files["rsa"].cert)[:-1])
    assert Sealengine.get_faultlist() == ERROR


# ---------------------------------------------------------------- certificates at the edges of the format

REFUSED = "refused"  # an empty dict and the invalid-certificate code


def pem_of(public_key):
    return public_key.public_bytes(serialization.Encoding.PEM,
                                   serialization.PublicFormat.SubjectPublicKeyInfo).decode("ascii")


@pytest.fixture(scope="module")
def dsa_key():
    return dsa.generate_private_key(key_size=2048)


@pytest.fixture(scope="module")
def edge_certs(files, dsa_key):
    """DER certificates that a builder would not write, each with the key it was made for."""
    rsa_key = files["rsa"].key
    rsa_cert = certs.issue(rsa_key.public_key(), certs.user_subject("edge rsa"))
    p256, p384, p521 = (ec.generate_private_key(curve) for curve in (ec.SECP256R1(), ec.SECP384R1(), ec.SECP521R1()))
    k1 = ec.generate_private_key(ec.SECP256K1())
    ec_cert = certs.issue(p256.public_key(), certs.user_subject("edge ec"), self_signed_key=p256)
    ed_key = ed25519.Ed25519PrivateKey.generate()
    ed_cert = certs.issue(ed_key.public_key(), certs.user_subject("edge ed"), self_signed_key=ed_key,
                          hash_algorithm=None)
    dsa_cert = certs.issue(dsa_key.public_key(), certs.user_subject("edge dsa"), self_signed_key=dsa_key)
    edit = certs.edit_certificate
    algorithm, pss = certs.algorithm, certs.pss_parameters
    NULL = certs.NULL

    def on_key(public_key, key_algorithm, compressed=False):
        """The RSA certificate carrying `public_key` under another key block."""
        return edit(rsa_cert, key_algorithm=key_algorithm, key_bits=certs.key_bits(public_key, compressed)), public_key

    def explicit(public_key, curve_name, seed=True):
        parameters = certs.explicit_curve_parameters(curve_name, seed)
        return on_key(public_key, algorithm("ecPublicKey", parameters))

    def signed_with(signature_algorithm, cert=rsa_cert, public_key=rsa_key.public_key()):
        return edit(cert, signature_algorithm=signature_algorithm), public_key

    def valid_from(time_value):
        return edit(rsa_cert, not_before=time_value), rsa_key.public_key()

    def utc(text):
        return certs.der(certs.UTC_TIME, text.encode())

    def generalized(text):
        return certs.der(certs.GENERALIZED_TIME, text.encode())

    mgf1_sha256 = algorithm("mgf1", algorithm("sha256", NULL))
    return {
        # the key block in its normal form
        "ec p-256 key, explicit curve parameters": explicit(p256.public_key(), "prime256v1"),
        "ec p-384 key, explicit parameters without seed": explicit(p384.public_key(), "secp384r1", seed=False),
        "ec p-521 key, explicit curve parameters": explicit(p521.public_key(), "secp521r1"),
        "ec p-256 key, compressed point": on_key(p256.public_key(), algorithm("ecPublicKey", certs.der_oid(
            "1.2.840.10045.3.1.7")), compressed=True),
        "rsa-pss key without parameters": on_key(rsa_key.public_key(), algorithm("rsassaPss")),
        "rsa-pss key with parameters": on_key(rsa_key.public_key(), algorithm("rsassaPss", pss(
            algorithm("sha256", NULL), mgf1_sha256, 32))),
        "rsa key without NULL parameters": on_key(rsa_key.public_key(), algorithm("rsaEncryption")),
        "secp256k1 key, explicit curve parameters": explicit(k1.public_key(), "secp256k1"),
        "ec key on a curve without support": on_key(p256.public_key(), algorithm("ecPublicKey", certs.der_oid(
            "1.2.840.10045.3.1.4"))),
        # what the certificate loader refuses
        "ecdsa signature, NULL parameters": signed_with(algorithm("1.2.840.10045.4.3.2", NULL), ec_cert,
                                                        p256.public_key()),
        "dsa-with-sha256 signature, NULL parameters": signed_with(algorithm("2.16.840.1.101.3.4.3.2", NULL),
                                                                  dsa_cert, dsa_key.public_key()),
        "ed25519 signature with parameters": signed_with(algorithm("1.3.101.112", NULL), ed_cert,
                                                         ed_key.public_key()),
        "ed25519 key with parameters": (edit(ed_cert, key_algorithm=algorithm("1.3.101.112", NULL)),
                                        ed_key.public_key()),
        "dsa key with inherited parameters": (edit(dsa_cert, key_algorithm=algorithm("dsa")), dsa_key.public_key()),
        "utctime without seconds": valid_from(utc("2401010000Z")),
        "utctime with an offset": valid_from(utc("240101000000+0800")),
        "utctime of february 30": valid_from(utc("240230000000Z")),
        "generalizedtime with a fraction": valid_from(generalized("20240101000000.5Z")),
        "rsa-pss parameters spelling out a default": signed_with(algorithm("rsassaPss", pss(
            algorithm("sha256", NULL), mgf1_sha256, 20))),
        # what it still takes
        "sha256WithRSAEncryption without NULL": signed_with(algorithm("sha256WithRSAEncryption")),
        "utctime of february 29 in a leap year": valid_from(utc("240229000000Z")),
        "generalizedtime before 2050": valid_from(generalized("20240101000000Z")),
        # the hash of an RSASSA-PSS signature
        "rsa-pss, mask generation other than mgf1": signed_with(algorithm("rsassaPss", pss(
            algorithm("sha256", NULL), algorithm("1.2.3.4", algorithm("sha256", NULL))))),
        "rsa-pss, mgf1 over an unknown hash": signed_with(algorithm("rsassaPss", pss(
            algorithm("sha384"), algorithm("mgf1", algorithm("1.2.3.4"))))),
        "rsa-pss, mgf1 over md5": signed_with(algorithm("rsassaPss", pss(
            algorithm("sha256"), algorithm("mgf1", algorithm("md5", NULL))))),
        "rsa-pss, all defaults": signed_with(algorithm("rsassaPss", pss())),
        "rsa-pss naming a hash without support": signed_with(algorithm("rsassaPss", pss(
            algorithm("sha512_224"), mgf1_sha256))),
        "rsa-pss without parameters": signed_with(algorithm("rsassaPss")),
        "generalizedtime of the year 0": valid_from(generalized("00000101000000Z")),
    }


@pytest.mark.parametrize("case, answer", [
    ("ec p-256 key, explicit curve parameters", {}),
    ("ec p-384 key, explicit parameters without seed", {}),
    ("ec p-521 key, explicit curve parameters", {}),
    ("ec p-256 key, compressed point", {}),
    ("rsa-pss key without parameters", {}),
    ("rsa-pss key with parameters", {}),
    ("rsa key without NULL parameters", {}),
    ("secp256k1 key, explicit curve parameters", RuntimeError),
    ("ec key on a curve without support", RuntimeError),
    ("ecdsa signature, NULL parameters", REFUSED),
    ("dsa-with-sha256 signature, NULL parameters", REFUSED),
    ("ed25519 signature with parameters", REFUSED),
    ("ed25519 key with parameters", REFUSED),
    ("dsa key with inherited parameters", REFUSED),
    ("utctime without seconds", REFUSED),
    ("utctime with an offset", REFUSED),
    ("utctime of february 30", REFUSED),
    ("generalizedtime with a fraction", REFUSED),
    ("rsa-pss parameters spelling out a default", REFUSED),
    ("sha256WithRSAEncryption without NULL", {"signature_hash_algorithm": "sha256"}),
    ("utctime of february 29 in a leap year", {"not_valid_before": "2024-02-29T00:00:00+00:00"}),
    ("generalizedtime before 2050", {"not_valid_before": "2024-01-01T00:00:00+00:00"}),
    ("rsa-pss, mask generation other than mgf1", {"signature_algorithm": "rsassaPss",
                                                  "signature_hash_algorithm": "sha256"}),
    ("rsa-pss, mgf1 over an unknown hash", {"signature_hash_algorithm": "sha384"}),
    ("rsa-pss, mgf1 over md5", {"signature_hash_algorithm": "sha256"}),
    ("rsa-pss, all defaults", {"signature_hash_algorithm": "sha1"}),
    ("rsa-pss naming a hash without support", RuntimeError),
    ("rsa-pss without parameters", ValueError),
    ("generalizedtime of the year 0", ValueError),
])
def test_parse_cert_at_the_edges_of_the_format(edge_certs, case, answer):
    """Each certificate with the answer of the certificate loader and the ten fields: refused, a
    dict (whose key is always in its normal form, here with the fields given), or an error that
    reading the fields raises."""
    der, public_key = edge_certs[case]
    text = base64.b64encode(der).decode("ascii")
    if answer == REFUSED:
        assert Sealengine.parse_cert(base64_cert=text) == {}
        assert Sealengine.get_faultlist() == INVALID_CERT
    elif isinstance(answer, dict):
        info = Sealengine.parse_cert(base64_cert=text)
        assert Sealengine.get_faultlist() == SUCCESS
        assert info["public_key"] == pem_of(public_key)
        assert {key: info[key] for key in answer} == answer
    else:
        with pytest.raises(answer):
            Sealengine.parse_cert(base64_cert=text)
        assert Sealengine.get_faultlist() == ERROR


def der_of(cert):
    return cert.public_bytes(serialization.Encoding.DER)


@pytest.fixture(scope="module")
def edge_pkcs12(files, dsa_key, tmp_path_factory):
    """PKCS#12 files holding certificates that the certificate loader refuses, and one control."""
    directory = tmp_path_factory.mktemp("edge-p12")
    dsa_cert = certs.issue(dsa_key.public_key(), certs.user_subject("inherited"), self_signed_key=dsa_key)
    rsa = files["rsa"]
    _, root, _, mid = certs._ca_chain()
    java_style = certs.edit_certificate(mid, signature_algorithm=certs.algorithm("1.2.840.10045.4.3.2", certs.NULL))
    return {
        "dsa certificate with inherited parameters": certs.unprotected_pkcs12(
            directory, "inherited.p12", dsa_key,
            [certs.edit_certificate(dsa_cert, key_algorithm=certs.algorithm("dsa"))]),
        "chain certificate with NULL ecdsa parameters": certs.unprotected_pkcs12(
            directory, "chain.p12", rsa.key, [der_of(rsa.cert), java_style, der_of(root)]),
        "control": certs.unprotected_pkcs12(directory, "control.p12", rsa.key,
                                            [der_of(rsa.cert), der_of(mid), der_of(root)]),
    }


@pytest.mark.parametrize("case", ["dsa certificate with inherited parameters",
                                  "chain certificate with NULL ecdsa parameters"])
def test_pkcs12_with_a_refused_certificate_is_not_a_certificate_file(edge_pkcs12, case):
    """The PKCS#12 loader refuses a file holding a certificate that the certificate loader refuses,
    for every operation alike: the certificate-file code."""
    bundle = edge_pkcs12[case]
    assert Sealengine.sign_pkcs1(bundle.path, bundle.password, "SHA256", "x") == ""
    assert Sealengine.get_faultlist() == CERT_NOT_FOUND
    assert Sealengine.sign_pkcs7(bundle.path, bundle.password, "SHA256", "x") == ""
    assert Sealengine.get_faultlist() == CERT_NOT_FOUND
    assert Sealengine.parse_cert(bundle.path, bundle.password) == {}
    assert Sealengine.get_faultlist() == CERT_NOT_FOUND


def test_pkcs12_made_by_hand_opens(edge_pkcs12, files):
    """The hand-made files are sound PKCS#12: the same builder with good certificates works."""
    bundle = edge_pkcs12["control"]
    signature = Sealengine.sign_pkcs1(bundle.path, bundle.password, "SHA256", "abc")
    assert Sealengine.get_faultlist() == SUCCESS
    files["rsa"].cert.public_key().verify(base64.b64decode(signature), b"abc", padding.PKCS1v15(), hashes.SHA256())
    assert Sealengine.parse_cert(bundle.path, bundle.password) == expected_info(files["rsa"].cert)


# ---------------------------------------------------------------- key pairs and requests

@pytest.mark.parametrize("length, kind", [(256, "secp256r1"), (384, "secp384r1"), (521, "secp521r1"),
                                          (512, "secp521r1"), (1024, 1024), (2048.0, 2048), (256.9, "secp256r1")])
def test_generate_key_pair(length, kind):
    text = Sealkit.generate_key_pair(length)
    assert Sealkit.get_faultlist() == SUCCESS
    pair = json.loads(text)
    assert list(pair) == ["private_key", "public_key"]
    assert text == json.dumps(pair)
    private = serialization.load_pem_private_key(pair["private_key"].encode(), password=None)
    assert pair["private_key"].startswith("-----BEGIN PRIVATE KEY-----\n")
    public = serialization.load_pem_public_key(pair["public_key"].encode())
    assert public.public_numbers() == private.public_key().public_numbers()
    if isinstance(kind, int):
        assert isinstance(private, rsa.RSAPrivateKey) and private.key_size == kind
        assert private.public_key().public_numbers().e == 65537
    else:
        assert private.curve.name == kind


@pytest.mark.parametrize("length", [None, 1536, True, 0, -256, 2 ** 80])
def test_generate_key_pair_refuses_lengths(length):
    assert Sealengine.generate_key_pair(length) == ""
    assert Sealengine.get_faultlist() == INVALID_PARAM


def test_parse_cert_public_key_matches_generated_pair():
    pair = json.loads(Sealengine.generate_key_pair(2048))
    key = serialization.load_pem_private_key(pair["private_key"].encode(), password=None)
    cert = certs.issue(key.public_key(), certs.user_subject())
    assert Sealengine.parse_cert(base64_cert=b64_of(cert))["public_key"] == pair["public_key"]


def test_generate_csr_rsa_keeps_subject_order():
    subject = {"EMAIL_ADDRESS": "trader@example.com", "COMMON_NAME": "Trader One", "country_name": "xx",
               "COUNTRY_NAME": "TW", 7: "skipped", "ORGANIZATION_NAME": "Velmora", "LOCALITY_NAME": "Taipei",
               "STATE_OR_PROVINCE_NAME": "TPE", "ORGANIZATIONAL_UNIT_NAME": "Desk"}
    text = Sealengine.generate_csr(2048, "sha256", subject)
    assert Sealengine.get_faultlist() == SUCCESS
    result = json.loads(text)
    assert list(result) == ["private_key", "public_key", "csr"]
    csr = x509.load_pem_x509_csr(result["csr"].encode())
    assert csr.is_signature_valid
    assert csr.signature_algorithm_oid == x509.SignatureAlgorithmOID.RSA_WITH_SHA256
    assert [rdn.rfc4514_string() for rdn in csr.subject.rdns] == [
        "1.2.840.113549.1.9.1=trader@example.com", "CN=Trader One", "C=TW", "O=Velmora", "L=Taipei",
        "ST=TPE", "OU=Desk"]
    assert [a._type for a in csr.subject] == [_ASN1Type.IA5String, _ASN1Type.UTF8String,
                                              _ASN1Type.PrintableString] + [_ASN1Type.UTF8String] * 4
    assert len(csr.extensions) == 0 and len(csr.attributes) == 0
    public = csr.public_key().public_bytes(serialization.Encoding.PEM,
                                           serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    assert public == result["public_key"]
    # openssl agrees that the request is well-formed and self-signed.
    check = openssl("req", "-verify", "-noout", input=result["csr"].encode())
    assert check.returncode == 0, check.stderr


def test_generate_csr_ec_and_hash_name_case():
    algorithms = set()
    for name in ("sha384", "SHA384", "Sha384"):
        result = json.loads(Sealkit.generate_csr(256, name, {"COMMON_NAME": "ec"}))
        csr = x509.load_pem_x509_csr(result["csr"].encode())
        assert csr.is_signature_valid and csr.public_key().curve.name == "secp256r1"
        assert csr.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode() == \
            result["public_key"]
        algorithms.add(csr.signature_algorithm_oid)
    assert algorithms == {x509.SignatureAlgorithmOID.ECDSA_WITH_SHA384}


@pytest.mark.parametrize("subject", [None, {}, {"common_name": "lower case is not a name"}])
def test_generate_csr_empty_subject(subject):
    csr = x509.load_pem_x509_csr(json.loads(Sealengine.generate_csr(256, "sha256", subject))["csr"].encode())
    assert Sealengine.get_faultlist() == SUCCESS
    assert len(csr.subject) == 0 and csr.is_signature_valid


@pytest.mark.parametrize("args, code", [
    ((), INVALID_CERT),
    ((1536, "sha256", {"COMMON_NAME": "x"}), INVALID_CERT),
    ((256, "sha-256"), INVALID_PARAM),
    ((256, None), INVALID_PARAM),
    ((256, "sha256\udc00"), INVALID_PARAM),
    # A country name that cannot be a PrintableString is refused when the request is signed.
    ((256, "sha256", {"COUNTRY_NAME": "T*"}), ERROR),
    ((256, "sha256", {"COUNTRY_NAME": "é"}), ERROR),
])
def test_generate_csr_failures(args, code):
    assert Sealengine.generate_csr(*args) == ""
    assert Sealengine.get_faultlist() == code


@pytest.mark.parametrize("hash_name, subject, error", [
    ("sha256", {"COUNTRY_NAME": "TWN"}, ValueError),
    ("sha256", {"COMMON_NAME": 5}, TypeError),
    ("shake128", {}, TypeError),
    # The request builder signs with none of these: refused, not reported.
    ("md5", {}, RuntimeError),
    ("sha1", {}, RuntimeError),
])
def test_generate_csr_error_after_key_pair_does_not_report_success(hash_name, subject, error):
    with pytest.raises(error):
        Sealengine.generate_csr(256, hash_name, subject)
    assert Sealengine.get_faultlist() == ERROR


def test_generate_csr_uses_the_class_key_pair(monkeypatch):
    calls = []
    real = Sealengine.generate_key_pair

    def fake(key_length):
        calls.append(key_length)
        return real(256)

    monkeypatch.setattr(Sealengine, "generate_key_pair", staticmethod(fake))
    result = json.loads(Sealengine.generate_csr(2048.0, "sha256"))
    assert calls == [2048] and type(calls[0]) is int
    assert "BEGIN CERTIFICATE REQUEST" in result["csr"]


# ---------------------------------------------------------------- front end

def test_sealkit_forwards_by_position(monkeypatch):
    calls = []

    class Recorder:
        @staticmethod
        def sign_pkcs7(*args):
            calls.append(("sign_pkcs7", args))
            return ""

        @staticmethod
        def parse_cert(*args):
            calls.append(("parse_cert", args))
            return {"x": 1}

        @staticmethod
        def generate_csr(*args):
            calls.append(("generate_csr", args))
            return None

        @staticmethod
        def get_faultlist():
            return 5005.0

    monkeypatch.setattr(sealkit_module, "Sealengine", Recorder)
    Sealkit.sign_pkcs7("f", "p", "h", "t")
    Sealkit.sign_pkcs7("f", "p", "h", "t", detached=[1])
    assert Sealkit.parse_cert(base64_cert="QUJD") == {"x": 1}
    assert Sealkit.generate_csr(subject={"COMMON_NAME": "x"}) is None
    assert Sealkit.get_faultlist() == 5005 and type(Sealkit.get_faultlist()) is int
    assert calls == [
        ("sign_pkcs7", ("f", "p", "h", "t", False)),
        ("sign_pkcs7", ("f", "p", "h", "t", True)),
        ("parse_cert", (None, None, "QUJD")),
        ("generate_csr", (None, None, {"COMMON_NAME": "x"})),
    ]
    Recorder.get_faultlist = staticmethod(lambda: "5005")
    with pytest.raises(TypeError):
        Sealkit.get_faultlist()
    Recorder.parse_cert = staticmethod(lambda *args: [])
    with pytest.raises(TypeError):
        Sealkit.parse_cert(None, None, "QUJD")
    assert [name for name in vars(Sealkit) if not name.startswith("__")] == [
        "sign_pkcs1", "sign_pkcs7", "parse_cert", "generate_key_pair", "generate_csr", "get_faultlist"]


def test_sealkit_refuses_before_the_engine(monkeypatch):
    called = []
    monkeypatch.setattr(sealkit_module, "Sealengine",
                        type("Never", (), {"sign_pkcs1": staticmethod(lambda *a: called.append(a))}))
    with pytest.raises(TypeError, match="plaintext"):
        Sealkit.sign_pkcs1("f", "p", "h", None)
    assert called == []


def test_sealkit_result_codes_per_thread():
    Sealkit.generate_key_pair(1536)
    assert Sealkit.get_faultlist() == INVALID_PARAM

    def other():
        Sealkit.generate_key_pair(256)
        return Sealkit.get_faultlist()

    assert on_new_thread(other) == SUCCESS
    assert Sealkit.get_faultlist() == INVALID_PARAM
