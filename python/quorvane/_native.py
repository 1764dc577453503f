"""The library's public C interface through ctypes: loading libquorvane and its functions' types."""
import ctypes
import ctypes.util
import os

try:
    from . import _library_path  # written by cmake --install: the installed library's path
    _INSTALLED = _library_path.LIBRARY
except ImportError:
    _INSTALLED = None

FORMAT_RGB = 0
FORMAT_GREY = 4


class QvInfo(ctypes.Structure):
    _fields_ = [
        ("known", ctypes.c_int),
        ("complete", ctypes.c_int),
        ("width", ctypes.c_ulong),
        ("height", ctypes.c_ulong),
        ("colour", ctypes.c_int),
        ("version_minor", ctypes.c_int),
        ("levels", ctypes.c_int),
        ("padded_width", ctypes.c_ulong),
        ("padded_height", ctypes.c_ulong),
        ("reason", ctypes.c_char_p),
        ("reserved", ctypes.c_ulong * 8),
    ]


# A wheel carries the library beside the package.
_BUNDLED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libquorvane.so.1")


def _candidates():
    # QUORVANE_LIBRARY first (tests, uninstalled builds), then the wheel's own, then the path
    # cmake --install wrote, then the system's.
    if os.environ.get("QUORVANE_LIBRARY"):
        yield os.environ["QUORVANE_LIBRARY"]
    if os.path.exists(_BUNDLED):
        yield _BUNDLED
    if _INSTALLED:
        yield _INSTALLED
    found = ctypes.util.find_library("quorvane")
    if found:
        yield found
    yield "libquorvane.so.1"


def _load():
    errors = []
    for path in _candidates():
        try:
            # CDLL (not PyDLL): every call releases the GIL while the library works.
            return ctypes.CDLL(path)
        except OSError as error:
            errors.append(str(error))
    raise ImportError("quorvane: libquorvane cannot be loaded: " + "; ".join(errors))


lib = _load()

_decoder_p = ctypes.c_void_p
_bytes_p = ctypes.c_char_p

lib.qv_version.restype = ctypes.c_uint
lib.qv_version.argtypes = []
lib.qv_status_message.restype = ctypes.c_char_p
lib.qv_status_message.argtypes = [ctypes.c_int]
lib.qv_get_info.restype = ctypes.c_int
lib.qv_get_info.argtypes = [_bytes_p, ctypes.c_size_t, ctypes.POINTER(QvInfo)]
lib.qv_decoder_new.restype = _decoder_p
lib.qv_decoder_new.argtypes = []
lib.qv_decoder_free.restype = None
lib.qv_decoder_free.argtypes = [_decoder_p]
lib.qv_set_limits.restype = None
lib.qv_set_limits.argtypes = [_decoder_p, ctypes.c_size_t, ctypes.c_size_t]
lib.qv_set_palette.restype = None
lib.qv_set_palette.argtypes = [_decoder_p, ctypes.c_int, ctypes.c_int]
lib.qv_set_scale.restype = None
lib.qv_set_scale.argtypes = [_decoder_p, ctypes.c_int]
lib.qv_output_size.restype = ctypes.c_int
lib.qv_output_size.argtypes = [_decoder_p, _bytes_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong)]
lib.qv_decode_into.restype = ctypes.c_int
lib.qv_decode_into.argtypes = [_decoder_p, _bytes_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                               ctypes.c_size_t, ctypes.c_void_p]
lib.qv_decoder_message.restype = ctypes.c_char_p
lib.qv_decoder_message.argtypes = [_decoder_p]
lib.qv_decoder_truncated.restype = ctypes.c_int
lib.qv_decoder_truncated.argtypes = [_decoder_p]
