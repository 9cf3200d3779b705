"""Signing of the broker's request texts with the user's PKCS#12 certificate.

Sign().sign(signid, text, ca_path, ca_password) returns a SignResult: on success
isok is True and sign_data is the base64 RSASSA-PKCS1-v1_5 / SHA-256 signature of
the UTF-8 bytes of text, errorcode is "0" and errormsg empty; on failure isok is
False, errorcode is the engine's result code as text ("5010": the file cannot be
read, the password is wrong, it is not PKCS#12 or a certificate in it is malformed;
"5005": no private key; "5001": not an RSA key or signing failed) and errormsg
says why. signid is not part of the signature (callers put it into the text).

CERT_CHECK_WORD: the 15-character word that login appends to the signing id to
form the text of the certificate check; its default is the value agreed with the
web API, and an application may set another."""

from dataclasses import dataclass

CERT_CHECK_WORD: str

@dataclass
class SignResult:
    """Outcome of one signature."""
    isok: bool
    sign_data: str
    errorcode: str
    errormsg: str

class Sign:
    """Signs texts with a PKCS#12 certificate."""
    def sign(self, signid: str, text: str, ca_path: str, ca_password: str) -> SignResult: ...
