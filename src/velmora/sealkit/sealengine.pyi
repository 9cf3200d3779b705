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
    def sign_pkcs1(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str) -> str: ...
    @staticmethod
    def sign_pkcs7(pfx_file: str, pfx_password: str, hash_algorithm: str, plaintext: str, detached: bool = ...) -> str: ...
    @staticmethod
    def parse_cert(pfx_file: Optional[str] = ..., pfx_password: Optional[str] = ..., base64_cert: Optional[str] = ...) -> dict[str, Any]: ...
    @staticmethod
    def generate_key_pair(key_length: Optional[int] = ...) -> str: ...
    @staticmethod
    def generate_csr(key_length: Optional[int] = ..., hash_algorithm: Optional[str] = ..., subject: Optional[dict[str, Any]] = ...) -> str: ...
    @staticmethod
    def get_faultlist() -> int: ...
