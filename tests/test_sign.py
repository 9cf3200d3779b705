"""Order and login signing (velmora.core.sign) and the signing-id encryption (velmora.core.crypto)."""

import base64
import os
import threading

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

import certs
from velmora.core import crypto, sign
from velmora.core.crypto import aes256_encrypt
from velmora.core.sign import Sign


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("sign")
    return {
        "user": certs.user_pkcs12(directory, "A123456789"),
        "ec": certs.ec_pkcs12(directory),
        "cert_only": certs.cert_only_pkcs12(directory),
        "not_p12": certs.not_pkcs12(directory),
        "dir": directory,
    }


def verify(bundle, text, sign_data):
    bundle.cert.public_key().verify(base64.b64decode(sign_data, validate=True), text.encode("utf-8"),
                                    padding.PKCS1v15(), hashes.SHA256())


def decrypt(token, key=crypto.AES_KEY):
    """The broker's side of aes256_encrypt: base64 of nonce(12) || ciphertext || tag(16)."""
    raw = base64.b64decode(token, validate=True)
    return AESGCM(key).decrypt(raw[:12], raw[12:], None).decode("utf-8")


# ---------------------------------------------------------------- signing

@pytest.mark.parametrize("text", ["A123456789" + sign.CERT_CHECK_WORD, "委託 TXFA4 B 1 18000", ""])
def test_sign_verifies_with_the_certificate(files, text):
    bundle = files["user"]
    result = Sign().sign("A123456789", text, bundle.path, bundle.password)
    assert (result.isok, result.errorcode, result.errormsg) == (True, "0", "")
    verify(bundle, text, result.sign_data)
    assert result == sign.SignResult(True, result.sign_data, "0", "")


def test_sign_accepts_a_path_object(files):
    bundle = files["user"]
    from pathlib import Path

    result = Sign().sign("id", "text", Path(bundle.path), bundle.password)
    assert result.isok
    verify(bundle, "text", result.sign_data)


@pytest.mark.parametrize("case, code", [
    ("missing file", "5010"),
    ("directory", "5010"),
    ("wrong password", "5010"),
    ("not pkcs12", "5010"),
    ("nul in path", "5010"),
    ("no private key", "5005"),
    ("ec key", "5001"),
    ("unencodable text", "5005"),
])
def test_sign_failures_are_reported_not_raised(files, case, code):
    user = files["user"]
    path, password, text = {
        "missing file": (os.path.join(files["dir"], "missing.p12"), user.password, "x"),
        "directory": (str(files["dir"]), user.password, "x"),
        "wrong password": (user.path, "Secret-Wrong-99", "x"),
        "not pkcs12": (files["not_p12"], user.password, "x"),
        "nul in path": ("bad\0path.p12", user.password, "x"),
        "no private key": (files["cert_only"].path, files["cert_only"].password, "x"),
        "ec key": (files["ec"].path, files["ec"].password, "x"),
        "unencodable text": (user.path, user.password, "\ud800"),
    }[case]
    result = Sign().sign("A123456789", text, path, password)
    assert result.isok is False and result.sign_data == "" and result.errorcode == code
    assert result.errormsg and password not in result.errormsg
    assert password not in repr(result)


@pytest.mark.parametrize("kind", certs.NOT_A_STORE)
def test_only_a_regular_file_of_sane_size_is_read(files, kind):
    path = certs.not_a_store(files["dir"], kind)
    result = certs.run_bounded(lambda: Sign().sign("A123456789", "x", path, "pw"), path)
    assert (result.isok, result.sign_data, result.errorcode) == (False, "", "5010")
    assert result.errormsg.startswith("憑證檔案無法讀取: ") and result.errormsg.endswith(repr(path))


@pytest.mark.parametrize("path", [
    b"/nonexistent/\xff\xfe.p12",      # bytes that are not UTF-8
    "/nonexistent/\udcff.p12",          # the same as the interpreter decodes it
    "/nonexistent/two\nlines.p12",
])
def test_missing_file_is_refused_with_the_path_shown_safely(path):
    result = Sign().sign("A123456789", "x", path, "pw")
    assert (result.isok, result.errorcode) == (False, "5010")
    assert result.errormsg == "憑證檔案無法讀取: No such file or directory: " + repr(os.fsdecode(path))
    result.errormsg.encode("utf-8")


def test_sign_refuses_non_text_arguments(files):
    bundle = files["user"]
    with pytest.raises(TypeError, match="text"):
        Sign().sign("id", b"bytes", bundle.path, bundle.password)
    with pytest.raises(TypeError, match="ca_password"):
        Sign().sign("id", "x", bundle.path, None)
    with pytest.raises(TypeError):
        Sign().sign("id", "x", None, bundle.password)


def test_kept_key_follows_the_file_and_the_password(files, tmp_path):
    first = certs.user_pkcs12(tmp_path, "A123456789", filename="session.p12")
    result = Sign().sign("A123456789", "one", first.path, first.password)
    verify(first, "one", result.sign_data)
    # Another password than the one the key was loaded with is refused, also after a success.
    assert Sign().sign("A123456789", "one", first.path, "not-the-password").errorcode == "5010"
    assert Sign().sign("A123456789", "two", first.path, first.password).isok

    # The user renews the certificate under the same path: the new key signs from then on.
    renewed = certs.user_pkcs12(tmp_path, "A123456789", password="Renewed-Pass-1", filename="renewed.p12")
    os.replace(renewed.path, first.path)
    result = Sign().sign("A123456789", "three", first.path, "Renewed-Pass-1")
    assert result.isok
    verify(renewed, "three", result.sign_data)
    assert Sign().sign("A123456789", "three", first.path, first.password).isok is False

    os.remove(first.path)
    assert Sign().sign("A123456789", "four", first.path, "Renewed-Pass-1").errorcode == "5010"


def test_sign_from_many_threads(files):
    bundle = files["user"]
    results = {}

    def worker(i):
        for j in range(5):
            text = f"order {i}-{j}"
            results[text] = Sign().sign("A123456789", text, bundle.path, bundle.password)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    assert len(results) == 30
    for text, result in results.items():
        assert result.isok
        verify(bundle, text, result.sign_data)


def test_cert_check_word_is_a_setting_of_fifteen_characters():
    assert isinstance(sign.CERT_CHECK_WORD, str) and len(sign.CERT_CHECK_WORD) == 15


def test_sign_opens_legacy_encrypted_files(tmp_path):
    """Older exports encrypt with RC2-40, which OpenSSL 3 keeps in its legacy provider."""
    import subprocess

    from cryptography.hazmat.primitives import serialization

    bundle = certs.rsa_pkcs12(tmp_path, with_chain=False)
    (tmp_path / "key.pem").write_bytes(bundle.key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    (tmp_path / "cert.pem").write_bytes(bundle.cert.public_bytes(serialization.Encoding.PEM))
    legacy = tmp_path / "legacy.p12"
    made = subprocess.run(["openssl", "pkcs12", "-export", "-legacy", "-inkey", str(tmp_path / "key.pem"),
                           "-in", str(tmp_path / "cert.pem"), "-out", str(legacy), "-passout", "pass:pw"],
                          capture_output=True, check=False)
    if made.returncode != 0:
        pytest.skip("openssl cannot write legacy PKCS#12 files here")
    result = Sign().sign("id", "legacy", str(legacy), "pw")
    assert result.isok, result.errormsg
    verify(bundle, "legacy", result.sign_data)


def test_sign_refuses_a_file_holding_a_malformed_certificate(files, tmp_path):
    """A chain certificate with NULL ECDSA parameters (as older Java wrote them) makes the file one
    that the certificate loader refuses; the same file with the chain as issued signs."""
    from cryptography.hazmat.primitives import serialization

    user = files["user"]
    mid, root = (cert.public_bytes(serialization.Encoding.DER) for cert in user.chain)
    own = user.cert.public_bytes(serialization.Encoding.DER)
    java_style = certs.edit_certificate(mid, signature_algorithm=certs.algorithm("1.2.840.10045.4.3.2", certs.NULL))
    refused = certs.unprotected_pkcs12(tmp_path, "refused.p12", user.key, [own, java_style, root])
    result = Sign().sign("id", "x", refused.path, refused.password)
    assert (result.isok, result.errorcode, result.errormsg) == (False, "5010", "憑證檔中的憑證格式有誤")
    control = certs.unprotected_pkcs12(tmp_path, "control.p12", user.key, [own, mid, root])
    result = Sign().sign("id", "x", control.path, control.password)
    assert result.isok, result.errormsg
    verify(user, "x", result.sign_data)

# ---------------------------------------------------------------- signing-id encryption

@pytest.mark.parametrize("text", ["A123456789", "", "身分證字號 é", "x" * 1000])
def test_aes256_encrypt_round_trips(text):
    token = aes256_encrypt(text)
    assert isinstance(token, str) and "\n" not in token
    raw = base64.b64decode(token, validate=True)
    assert len(raw) == 12 + len(text.encode("utf-8")) + 16
    assert decrypt(token) == text


def test_aes256_encrypt_uses_a_fresh_nonce():
    tokens = {aes256_encrypt("A123456789") for _ in range(20)}
    assert len(tokens) == 20
    assert {decrypt(t) for t in tokens} == {"A123456789"}


def test_aes_key_is_a_setting(monkeypatch):
    assert isinstance(crypto.AES_KEY, bytes) and len(crypto.AES_KEY) == 32
    other = bytes(range(32))
    monkeypatch.setattr(crypto, "AES_KEY", other)
    token = aes256_encrypt("A123456789")
    assert decrypt(token, other) == "A123456789"
    monkeypatch.setattr(crypto, "AES_KEY", "k" * 32)
    assert decrypt(aes256_encrypt("id"), b"k" * 32) == "id"
    monkeypatch.setattr(crypto, "AES_KEY", b"short")
    with pytest.raises(ValueError, match="32 bytes"):
        aes256_encrypt("A123456789")


def test_aes256_encrypt_refuses_non_text():
    with pytest.raises(TypeError):
        aes256_encrypt(b"A123456789")
    with pytest.raises(UnicodeEncodeError):
        aes256_encrypt("\ud800")
