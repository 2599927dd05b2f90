"""Expected values, from Python's cryptography package (OpenSSL underneath).

Both ciphers are TripleDES in ECB mode with a 24-byte key, which every
version of cryptography accepts: K || K || K is single DES (the middle
decryption undoes the first encryption) and K1 || K2 || K1 is two-key
triple DES. Padding is done here, so the cipher itself pads nothing.
"""

from __future__ import annotations

try:  # cryptography 43 and later keep TripleDES here
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
from cryptography.hazmat.primitives.ciphers import Cipher, modes

DES_PAD = 0x00
ZU_PAD = 0x20


def padded(data: bytes, pad_byte: int) -> bytes:
    """data with its final partial block completed by pad_byte."""
    return data + bytes([pad_byte]) * (-len(data) % 8)


def _ecb(key: bytes, data: bytes, encrypt: bool) -> bytes:
    cipher = Cipher(TripleDES(key), modes.ECB())
    context = cipher.encryptor() if encrypt else cipher.decryptor()
    return context.update(data) + context.finalize()


def des(key: bytes, data: bytes, encrypt: bool) -> bytes:
    """Single DES ECB of data padded with 0x00."""
    return _ecb(key * 3, padded(data, DES_PAD), encrypt)


def two_key_triple_des(first: bytes, second: bytes, data: bytes, encrypt: bool) -> bytes:
    """Two-key triple DES (EDE) ECB of data padded with spaces."""
    return _ecb(first + second + first, padded(data, ZU_PAD), encrypt)


def key_check_value(index_keys: list, second: bytes) -> str:
    """Zero block through two-key triple DES under index keys 0 to 31 in turn; its first 3 bytes in hex."""
    block = bytes(8)
    for first in index_keys:
        block = two_key_triple_des(first, second, block, True)
    return block[:3].hex()
