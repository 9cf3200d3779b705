"""Certificate signing engine: PKCS#1 v1.5 and PKCS#7 signatures from a PKCS#12 file,
certificate parsing, RSA and EC key pairs and certificate requests; each call leaves its
result code for the calling thread (get_faultlist)."""

from typing import Any, Optional
from velmora.sealkit.faultlist import ErrCode as ErrCode

# When true, the signature operations raise a failure again instead of
# reporting it through their result and the result code.
test_mode: bool

class Sealengine:
    @staticmethod
    def sign_pkcs1(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str) -> str:
        """RSASSA-PKCS1-v1_5 signature of the UTF-8 text with the PKCS#12 file's key, as base64."""
    @staticmethod
    def sign_pkcs7(
        pfx_file: str,
        pfx_password: str,
        hash_algorithm: str,
        plaintext: str,
        detached: bool = ...,
    ) -> str:
        """DER PKCS#7 signed data (no signed attributes, the signer's certificate only)
        as base64."""
    @staticmethod
    def parse_cert(
        pfx_file: Optional[str] = ...,
        pfx_password: Optional[str] = ...,
        base64_cert: Optional[str] = ...,
    ) -> dict[str, Any]:
        """The main fields of the PKCS#12 file's certificate or of a base64 DER certificate."""
    @staticmethod
    def generate_key_pair(key_length: Optional[int] = ...) -> str:
        """A new key pair as JSON text: PKCS#8 private key and public key, both PEM."""
    @staticmethod
    def generate_csr(
        key_length: Optional[int] = ...,
        hash_algorithm: Optional[str] = ...,
        subject: Optional[dict[str, Any]] = ...,
    ) -> str:
        """A new key pair and a PKCS#10 request for the subject, as JSON text."""
    @staticmethod
    def get_faultlist() -> int:
        """The result code of this thread's last engine call."""
