"""Finding and loading the native library, once per process.

The library is loaded at the first call that needs it (or by load()), not at
import, so `import ri3zed` works on a machine without it; a load that fails
is tried again at the next call. Which file:

- the path in RI3ZED_LIBRARY, when that is set and not empty;
- otherwise, on Windows, Ri3zed.dll: the one on PATH first (Python 3.8 and
  later no longer search PATH for DLLs), then wherever LoadLibrary finds it;
- otherwise libRi3zed.so.1 through the dynamic loader's own search.

On 32-bit Windows the DLL's exports are cdecl or stdcall, chosen by load()'s
calling_convention or by RI3ZED_CALLING_CONVENTION (default cdecl). Every
other platform, 64-bit Windows included, has one calling convention, so the
choice is checked but changes nothing there.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import List, Optional, Tuple, Union

from ._messages import looks_like_key, printable_text, shown

LIBRARY_VARIABLE = "RI3ZED_LIBRARY"
CALLING_CONVENTION_VARIABLE = "RI3ZED_CALLING_CONVENTION"
CALLING_CONVENTIONS = ("cdecl", "stdcall")

_TRANSFORM_ARGUMENTS = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
_WINDOWS = sys.platform == "win32"
_POINTER_BITS = ctypes.sizeof(ctypes.c_void_p) * 8


class Library:
    """The loaded library: its five entry points and the file they are in."""

    def __init__(self, dll: ctypes.CDLL, name: str, request: Tuple[str, str]) -> None:
        self.request = request
        self.DesEnc = _entry_point(dll, "DesEnc", ctypes.c_void_p)
        self.DesDec = _entry_point(dll, "DesDec", ctypes.c_void_p)
        self.ZuEnc = _entry_point(dll, "ZuEnc", ctypes.c_int32)
        self.ZuDec = _entry_point(dll, "ZuDec", ctypes.c_int32)
        self.GetIndexKey = dll["GetIndexKey"]
        self.GetIndexKey.argtypes = []
        self.GetIndexKey.restype = ctypes.c_int32
        # A library built from source looks for its key file beside this
        # file, so error messages name its folder; it is found once, while
        # the loader is locked.
        self.path = _file_of(dll, self.DesEnc, name)


def _entry_point(dll: ctypes.CDLL, name: str, last_argument: type) -> ctypes._NamedFuncPointer:
    # Indexing (not attribute access) makes a function object of our own, so
    # other users of the same CDLL cannot change its argument types.
    function = dll[name]
    function.argtypes = [*_TRANSFORM_ARGUMENTS, last_argument]
    function.restype = ctypes.c_int32
    return function


_lock = threading.Lock()
_loaded: Optional[Library] = None


def library() -> Library:
    """The loaded library, loading it at the first call from any thread."""
    loaded = _loaded
    return loaded if loaded is not None else _load_once(None, None)


def is_loaded() -> bool:
    return _loaded is not None


def load(
    path: Union[str, "os.PathLike[str]", None] = None,
    *,
    calling_convention: Optional[str] = None,
) -> str:
    """Loads the Ri3zed library now rather than at the first call.

    path names the library file; by default it is RI3ZED_LIBRARY's value or,
    when that is unset, the system's library (libRi3zed.so.1, or Ri3zed.dll
    on Windows). calling_convention is "cdecl" or "stdcall" and matters only
    for a 32-bit Ri3zed.dll; by default it is RI3ZED_CALLING_CONVENTION's
    value, else "cdecl".

    The library stays loaded for the rest of the process. Calling load()
    again returns the same path; asking then for a different file or calling
    convention raises RuntimeError. Returns the path of the loaded file, with
    symbolic links resolved where the platform tells it.

    Raises OSError, naming every file tried, when none loads; ValueError for
    an unknown calling convention.

    >>> import ri3zed
    >>> ri3zed.load()  # doctest: +SKIP +ELLIPSIS
    '/usr/lib/x86_64-linux-gnu/libRi3zed.so.1...'
    """
    return _load_once(path, calling_convention).path


def _load_once(path: Union[str, "os.PathLike[str]", None], calling_convention: Optional[str]) -> Library:
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _open(path, calling_convention)
        elif (path is not None or calling_convention is not None) and _request(
            path, calling_convention
        ) != _loaded.request:
            raise RuntimeError(
                f"the Ri3zed library is already loaded from {shown(_loaded.path, 'library path')}"
                f" ({_loaded.request[1]}); load() with another file or calling convention"
                " must come before the first call"
            )
        return _loaded


def _request(
    path: Union[str, "os.PathLike[str]", None], calling_convention: Optional[str]
) -> Tuple[str, str]:
    """The file ("" for the system's) and calling convention asked for."""
    name = os.fspath(path) if path is not None else os.environ.get(LIBRARY_VARIABLE, "")
    if calling_convention is not None:
        convention, origin = calling_convention, "calling_convention argument"
    else:
        convention = os.environ.get(CALLING_CONVENTION_VARIABLE) or "cdecl"
        origin = CALLING_CONVENTION_VARIABLE
    if convention not in CALLING_CONVENTIONS:
        given = shown(repr(convention), f"{origin} value")
        raise ValueError(f"the calling convention must be 'cdecl' or 'stdcall', not {given} (from {origin})")
    return name, convention


def _candidates(path: Union[str, "os.PathLike[str]", None], name: str) -> List[Tuple[str, str]]:
    """(name to load, where it came from) for each file to try, in order."""
    if name:
        return [(name, "the path given to load()" if path is not None else LIBRARY_VARIABLE)]
    if _WINDOWS:
        candidates = []
        on_path = ctypes.util.find_library("Ri3zed")
        if on_path:
            candidates.append((on_path, "Ri3zed.dll found on PATH"))
        candidates.append(("Ri3zed.dll", "the DLL search order"))
        return candidates
    return [("libRi3zed.so.1", "the dynamic loader's search path")]


def _open(path: Union[str, "os.PathLike[str]", None], calling_convention: Optional[str]) -> Library:
    name, convention = _request(path, calling_convention)
    loader = ctypes.CDLL
    if _WINDOWS and _POINTER_BITS == 32 and convention == "stdcall":
        loader = ctypes.WinDLL  # type: ignore[attr-defined]
    failures = []
    for candidate, origin in _candidates(path, name):
        try:
            return Library(loader(candidate), candidate, (name, convention))
        except OSError as error:
            # The loader's message starts with the path, which is shown (or
            # hidden) once, before it.
            reason = str(error).replace(f"{candidate}: ", "", 1).replace(candidate, "it")
            # Held to the rules for values too, should it still hold the name
            # in another form.
            reason = shown(reason, "loader's message")
        except AttributeError:
            reason = "it loads, but lacks DesEnc, DesDec, ZuEnc, ZuDec or GetIndexKey: not the Ri3zed library"
        printable = printable_text(candidate)
        what = (
            f"the path from {origin} (not shown: it looks like a key)"
            if looks_like_key(printable)
            else f"{printable} ({origin})"
        )
        failures.append(f"  {what}: {reason}")
    hint = f"Set {LIBRARY_VARIABLE} to the library file's path, or install the library."
    if _WINDOWS:
        hint += f" This Python is {_POINTER_BITS}-bit: it needs a {_POINTER_BITS}-bit Ri3zed.dll."
    raise OSError("cannot load the Ri3zed library; tried:\n" + "\n".join(failures) + "\n" + hint)


def _file_of(dll: ctypes.CDLL, function: ctypes._NamedFuncPointer, name: str) -> str:
    """The path of the file dll was loaded from, links resolved.

    Where the system does not say, the name the binding loaded: resolved when
    it is a path, as it is when the loader searched for it.
    """
    if _WINDOWS:
        found = _module_file_name(dll._handle)
    else:
        address = ctypes.cast(function, ctypes.c_void_p).value
        found = _mapped_file(address) or _dladdr_file(address)
    if found:
        return found
    return os.path.realpath(name) if os.path.dirname(name) else name


def _module_file_name(handle: int) -> Optional[str]:
    kernel32 = ctypes.WinDLL("kernel32")  # type: ignore[attr-defined]
    get_module_file_name = kernel32.GetModuleFileNameW
    get_module_file_name.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
    get_module_file_name.restype = ctypes.c_uint32
    buffer = ctypes.create_unicode_buffer(32768)
    length = get_module_file_name(handle, buffer, len(buffer))
    return buffer.value if 0 < length < len(buffer) else None


def _mapped_file(address: Optional[int]) -> Optional[str]:
    """The file the kernel mapped at address, as /proc/self/maps names it.

    That is the folder the library itself searches for Ri3zed.keys: absolute,
    links resolved, whatever name the loader was given.
    """
    if address is None:
        return None
    try:
        with open("/proc/self/maps", "rb") as maps:
            for line in maps:
                fields = line.rstrip(b"\n").split(None, 5)
                if len(fields) < 6 or not fields[5].startswith(b"/"):
                    continue
                start, end = (int(bound, 16) for bound in fields[0].split(b"-"))
                if start <= address < end:
                    return os.fsdecode(fields[5])
    except (OSError, ValueError):
        pass
    return None


class _DlInfo(ctypes.Structure):
    _fields_ = [
        ("dli_fname", ctypes.c_char_p),
        ("dli_fbase", ctypes.c_void_p),
        ("dli_sname", ctypes.c_char_p),
        ("dli_saddr", ctypes.c_void_p),
    ]


def _dladdr_file(address: Optional[int]) -> Optional[str]:
    """Without /proc: the name the dynamic loader reports, links resolved."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return None
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    if address is None or not dladdr(address, ctypes.byref(info)) or not info.dli_fname:
        return None
    return os.path.realpath(os.fsdecode(info.dli_fname))
