"""The signing front end a script uses: Sealkit passes each call to the certificate signing
engine."""

from typing import Any, Optional
from velmora.sealkit.sealengine import Sealengine as Sealengine

class Sealkit:
    @staticmethod
    def sign_pkcs1(
        pfx_file: str,
        pfx_password: str,
        hash_algorithm: str,
        plaintext: str,
    ) -> str: ...
    @staticmethod
    def sign_pkcs7(
        pfx_file: str,
        pfx_password: str,
        hash_algorithm: str,
        plaintext: str,
        detached: bool = ...,
    ) -> str: ...
    @staticmethod
    def parse_cert(
        pfx_file: Optional[str] = ...,
        pfx_password: Optional[str] = ...,
        base64_cert: Optional[str] = ...,
    ) -> dict[str, Any]: ...
    @staticmethod
    def generate_key_pair(key_length: Optional[int] = ...) -> str: ...
    @staticmethod
    def generate_csr(
        key_length: Optional[int] = ...,
        hash_algorithm: Optional[str] = ...,
        subject: Optional[dict[str, Any]] = ...,
    ) -> str: ...
    @staticmethod
    def get_faultlist() -> int: ...
