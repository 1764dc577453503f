"""A Pillow plugin for COD images: found by the version tag, opened from the header alone, decoded
by the library on load, with draft() giving the pyramid's reduced sizes."""
from PIL import Image, ImageFile

import quorvane

# Enough bytes for the picture's size and levels (they come in the first 40).
_HEADER_BYTES = 4096


def _accept(prefix):
    # The version tag as the decoder reads it: bytes 4 and 6 (separator, revision letter) are not read.
    return prefix[:4] == b"ZYN2" and prefix[5:6] in (b"3", b"4", b"5") and prefix[7:8] == b"Z"


class CodImageFile(ImageFile.ImageFile):
    format = "COD"
    format_description = "COD image"

    def _set_mode(self, mode):
        # Pillow 10.1 made mode read-only; older versions keep it in .mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def _open(self):
        head = self.fp.read(_HEADER_BYTES)
        if not _accept(head):
            raise SyntaxError("not a COD file")
        header = quorvane.info(head)
        self._cod_header = header
        self._size = (header.width, header.height)
        self._set_mode(header.mode)
        self._cod_shift = 0
        self._cod_pending = True
        self.info["version"] = header.version
        self.info["levels"] = header.levels
        # No tile: load() decodes the whole file through the library.
        self.tile = []

    def draft(self, mode, size):
        """Picks the smallest pyramid level at least `size` (and grey output for mode "L"); returns
        (mode, box), box being the picture's area in the reduced image, or None once loaded."""
        if not self._cod_pending:
            return None
        header = self._cod_header
        if mode == "L" or (mode is None and self.mode == "L"):
            self._set_mode("L")
        elif mode == "RGB" and header.colour:
            self._set_mode("RGB")
        shift = 0
        if size:
            while shift < header.levels:
                unit = 1 << (shift + 1)
                if -(-header.width // unit) < size[0] or -(-header.height // unit) < size[1]:
                    break
                shift += 1
        unit = 1 << shift
        self._cod_shift = shift
        self._size = (-(-header.width // unit), -(-header.height // unit))
        return self.mode, (0, 0, header.width / unit, header.height / unit)

    def load(self):
        if self._cod_pending:
            self.fp.seek(0)
            data = self.fp.read()
            width, height, mode, pixels, truncated = quorvane._decode(data, False, True, self._cod_shift, self.mode)
            if truncated and not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise quorvane.Error(quorvane.Status.TRUNCATED, quorvane.TRUNCATED_MESSAGE)
            self.load_prepare()
            self.frombytes(bytes(pixels))  # Pillow decodes from bytes only
            self._cod_pending = False
            if getattr(self, "_exclusive_fp", False) and self._close_exclusive_fp_after_loading:
                self.fp.close()
                self.fp = None
        return Image.Image.load(self)


Image.register_open(CodImageFile.format, CodImageFile, _accept)
Image.register_extension(CodImageFile.format, ".cod")
Image.register_mime(CodImageFile.format, "image/zyn-cod")
