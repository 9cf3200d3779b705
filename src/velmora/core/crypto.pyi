"""Encryption of the signing id for the web API's certificate check.

aes256_encrypt(text) encrypts the UTF-8 bytes of text with AES-256-GCM under the
key AES_KEY and returns standard base64 text (RFC 4648 alphabet, '=' padding, no
line breaks) of

    nonce (12 random bytes) || ciphertext (as long as the plaintext) || tag (16 bytes)

with no associated data. To decrypt: base64-decode, take the first 12 bytes as the
nonce and the last 16 as the tag, and open the rest with AES-256-GCM.

AES_KEY: the 32-byte key (bytes, or text whose UTF-8 form is 32 bytes), read at each
call. Its default is the key agreed with the web API; an application may set
another."""

AES_KEY: bytes | str

def aes256_encrypt(text: str) -> str: ...
