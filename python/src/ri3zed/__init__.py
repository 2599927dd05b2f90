"""DES and two-key triple DES in ECB mode through the Ri3zed library.

A binding of the five functions in Ri3zed.h, through ctypes:

- des_encrypt(data, key), des_decrypt(data, key): single DES under an
  8-byte key, a final partial block padded with 0x00;
- zu_encrypt(data, index), zu_decrypt(data, index): two-key triple DES under
  entry index (0..31) of the key file and its fixed second key, a final
  partial block padded with spaces;
- get_index_key(): an index 0..31 from the clock;
- key_check_value(): 6 hex digits that name the library's triple-DES keys
  without showing them, the same as `ri3zed keys check` prints;
- des_encrypt_many, des_decrypt_many, zu_encrypt_many, zu_decrypt_many: the
  same for a column of records (a list or a pandas Series), in as few
  library calls as the keys allow;
- des_encrypt_stream(source, target, key) and the three others of the same
  shape: a binary file object into another, chunk by chunk, in bounded
  memory, with the bytes of one call on the whole input.

Results are the library's own: the input length rounded up to a multiple of
8, bare cipher blocks; decryption removes no padding.

The library file is RI3ZED_LIBRARY's path, or else the system's
libRi3zed.so.1 (Ri3zed.dll on Windows, cdecl unless RI3ZED_CALLING_CONVENTION
is stdcall). It is loaded at the first call, or by load(), so importing this
module never needs it. The triple-DES keys come from the file named by
RI3ZED_KEYS, or else the library's default key file: Ri3zed.keys beside the
library file, unless the library was built with another
(RI3ZED_DEFAULT_KEY_FILE, such as /etc/ri3zed/Ri3zed.keys in the Debian
packages; `ri3zed keys check` names it). When the file cannot be used,
zu_encrypt and zu_decrypt raise KeyMaterialError. Every function may be
called from any number of threads at once; the library runs without the GIL.
"""

from ._buffers import MAX_LENGTH
from ._columns import des_decrypt_many, des_encrypt_many, zu_decrypt_many, zu_encrypt_many
from ._key_check_value import key_check_value
from ._key_material import KeyMaterialError
from ._library import load
from ._streams import des_decrypt_stream, des_encrypt_stream, zu_decrypt_stream, zu_encrypt_stream
from ._transforms import des_decrypt, des_encrypt, get_index_key, zu_decrypt, zu_encrypt
from ._versioning import package_version as _package_version

__all__ = [
    "MAX_LENGTH",
    "KeyMaterialError",
    "des_decrypt",
    "des_decrypt_many",
    "des_decrypt_stream",
    "des_encrypt",
    "des_encrypt_many",
    "des_encrypt_stream",
    "get_index_key",
    "key_check_value",
    "load",
    "zu_decrypt",
    "zu_decrypt_many",
    "zu_decrypt_stream",
    "zu_encrypt",
    "zu_encrypt_many",
    "zu_encrypt_stream",
]
__version__ = _package_version()

# Shown as ri3zed.KeyMaterialError (not ri3zed._key_material...) in
# tracebacks and help().
for _public in (KeyMaterialError, des_decrypt, des_encrypt, get_index_key, load, zu_decrypt, zu_encrypt):
    _public.__module__ = __name__
key_check_value.__module__ = __name__
for _public in (des_decrypt_many, des_encrypt_many, zu_decrypt_many, zu_encrypt_many):
    _public.__module__ = __name__
for _public in (des_decrypt_stream, des_encrypt_stream, zu_decrypt_stream, zu_encrypt_stream):
    _public.__module__ = __name__
del _public, _package_version
