"""COD images in Python: header information and decoding through libquorvane, and a Pillow plugin.

    import quorvane
    width, height, mode, pixels = quorvane.decode(open("x.cod", "rb").read(), scale=2)
    picture = numpy.empty(quorvane.output_shape(data), numpy.uint8)
    quorvane.decode(data, out=picture)     # straight into the caller's array, no copy

``import quorvane`` registers the Pillow plugin: then ``PIL.Image.open("x.cod")`` opens COD files
(when Pillow is installed).
Every call works on its own decoder and releases the GIL while the library decodes, so decodes on
several threads run at once.
"""
import collections
import ctypes
import enum
import warnings

from . import _native

__all__ = ["Error", "Info", "Status", "TruncatedWarning", "decode", "info", "library_version", "output_shape",
           "__version__"]

# The text of a cut file's warning, as the library's tools give it.
TRUNCATED_MESSAGE = "truncated: the coded data ends before the planes do"


class Status(enum.IntEnum):
    """The library's result codes (qv_status)."""
    OK = 0
    INVALID_ARGUMENT = 1
    TRUNCATED = 2
    NOT_COD = 3
    UNSUPPORTED_VERSION = 4
    BAD_HEADER = 5
    LIMIT = 6
    OUT_OF_MEMORY = 7
    STOPPED = 8
    BUSY = 9


class Error(OSError):
    """A failure of the library: ``code`` is its Status, ``message`` its one-line reason."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = Status(code)
        self.message = message


class TruncatedWarning(UserWarning):
    """The file's coded data ends before its planes do: the rest decoded as zeros."""


Info = collections.namedtuple(
    "Info", "width height mode colour version levels padded_width padded_height complete reason")
Info.__doc__ = """What a file's first bytes say. complete is False (and reason says why) when the bytes
given end before the plane sections or a plane section does not check."""


def library_version():
    """The running library's version as (major, minor, patch)."""
    packed = _native.lib.qv_version()
    return (packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF)


def _package_version():
    try:
        from ._version import VERSION  # written by the wheel's build and by cmake --install
        return VERSION
    except ImportError:  # the source tree: the package is the library's version
        return "%d.%d.%d" % library_version()


__version__ = _package_version()


def _as_bytes(data):
    return data if isinstance(data, bytes) else bytes(memoryview(data))


def _text(raw, fallback_code):
    if raw:
        return raw.decode("utf-8", "replace")
    return _native.lib.qv_status_message(fallback_code).decode("utf-8", "replace")


def _info(data):
    raw = _native.QvInfo()
    status = _native.lib.qv_get_info(data, len(data), ctypes.byref(raw))
    return status, raw


def info(data):
    """Reads the header of a file image (bytes-like) without decoding. Raises Error when the bytes
    do not even give the picture's size."""
    data = _as_bytes(data)
    status, raw = _info(data)
    if not raw.known:
        raise Error(status, _text(raw.reason, status))
    return Info(width=raw.width, height=raw.height, mode="RGB" if raw.colour else "L", colour=bool(raw.colour),
                version="2.%d" % raw.version_minor, levels=raw.levels, padded_width=raw.padded_width,
                padded_height=raw.padded_height, complete=status == Status.OK,
                reason=None if status == Status.OK else _text(raw.reason, status))


def _shift_of(scale, levels):
    if not isinstance(scale, int) or scale < 1 or scale & (scale - 1):
        raise ValueError("scale must be a power of two (1, 2, 4, ...), not %r" % (scale,))
    shift = scale.bit_length() - 1
    if shift > levels:
        raise ValueError("scale 1/%d is beyond the file's %d levels (the smallest is 1/%d)" % (scale, levels, 1 << levels))
    return shift


def _writable_bytes(out, size):
    """The caller's buffer as a flat writable byte view of at least size bytes (no copy)."""
    view = memoryview(out)
    if view.readonly:
        raise TypeError("out must be a writable buffer")
    if not view.c_contiguous:
        raise ValueError("out must be C-contiguous")
    view = view.cast("B")
    if view.nbytes < size:
        raise ValueError("out holds %d bytes; the picture needs %d" % (view.nbytes, size))
    return view


def _decode(data, palette, dither, shift, mode, out=None):
    """(width, height, mode, pixels, truncated) of a decode; mode "RGB" or "L". pixels is out when
    given (decoded into it), else a new bytearray."""
    decoder = _native.lib.qv_decoder_new()
    if not decoder:
        raise MemoryError("quorvane: no memory for a decoder")
    try:
        lib = _native.lib
        lib.qv_set_palette(decoder, 1 if palette else 0, 1 if dither else 0)
        lib.qv_set_scale(decoder, shift)
        width, height = ctypes.c_ulong(), ctypes.c_ulong()
        status = lib.qv_output_size(decoder, data, len(data), ctypes.byref(width), ctypes.byref(height))
        if status != Status.OK:
            raise Error(status, _text(lib.qv_decoder_message(decoder), status))
        channels = 3 if mode == "RGB" else 1
        stride = width.value * channels
        size = stride * height.value
        pixels = bytearray(size) if out is None else out
        view = _writable_bytes(pixels, size)
        buffer = (ctypes.c_ubyte * view.nbytes).from_buffer(view)
        try:
            status = lib.qv_decode_into(decoder, data, len(data),
                                        _native.FORMAT_RGB if mode == "RGB" else _native.FORMAT_GREY,
                                        buffer, stride, view.nbytes, None)
        finally:
            del buffer
            view.release()
        if status != Status.OK:
            raise Error(status, _text(lib.qv_decoder_message(decoder), status))
        return width.value, height.value, mode, pixels, bool(lib.qv_decoder_truncated(decoder))
    finally:
        _native.lib.qv_decoder_free(decoder)


def output_shape(data, scale=1):
    """The shape of decode's picture: (height, width, 3) for a colour image, (height, width) for a grey
    one, at 1/scale of the size; for numpy.empty(shape, numpy.uint8) and decode(..., out=)."""
    header = info(data)
    unit = 1 << _shift_of(scale, header.levels)
    height, width = -(-header.height // unit), -(-header.width // unit)
    return (height, width, 3) if header.colour else (height, width)


def decode(data, palette=False, dither=True, scale=1, out=None):
    """Decodes a whole file image (bytes-like) to (width, height, mode, pixels): mode "RGB" for a colour
    image, "L" for a grey one, rows top-down and packed. palette: the colours reduced to a 256-colour
    palette as on a palette display (Floyd-Steinberg dithered unless dither is False), still given as
    RGB. scale: 2, 4, 8, ... decodes at 1/scale of the size, ceil(width / scale) x ceil(height / scale),
    from the pyramid level of that size. pixels is bytes, or out: any writable C-contiguous buffer
    (a numpy array of output_shape(data, scale) and dtype uint8, a bytearray, ...) of at least the
    picture's size, which the library decodes into directly. A cut file decodes (the rest as zeros)
    with a TruncatedWarning; a file that cannot be decoded raises Error."""
    data = _as_bytes(data)
    header = info(data)
    width, height, mode, pixels, truncated = _decode(data, palette, dither, _shift_of(scale, header.levels),
                                                     header.mode, out)
    if truncated:
        warnings.warn(TRUNCATED_MESSAGE, TruncatedWarning, stacklevel=2)
    return width, height, mode, bytes(pixels) if out is None else out


try:
    from . import pillow_plugin  # noqa: F401  registers the format with Pillow
except ImportError:  # no Pillow: info and decode still work
    pillow_plugin = None
