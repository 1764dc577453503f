"""Reading and writing the pictures of the quality table: 8-bit PNG and binary PPM/PGM, and PSNR."""
import math
import struct
import zlib


def read_png(path):
    """Returns (width, height, channels, bytes) of an 8-bit non-interlaced PNG (alpha dropped)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG file")
    pos, idat, palette = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"IDAT":
            idat += body
    if depth != 8 or interlace:
        raise ValueError(path + ": only 8-bit non-interlaced PNG is read here")
    stored = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * stored
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - stored] if i >= stored else 0
            b = previous[i]
            c = previous[i - stored] if i >= stored else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    pixels = b"".join(rows)
    if colour == 3:
        pixels = b"".join(palette[3 * i:3 * i + 3] for i in pixels)
        return width, height, 3, pixels
    if colour == 4:
        return width, height, 1, pixels[0::2]
    if colour == 6:
        out = bytearray()
        for i in range(0, len(pixels), 4):
            out += pixels[i:i + 3]
        return width, height, 3, bytes(out)
    return width, height, stored, pixels


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    magic, width, height = fields[0], int(fields[1]), int(fields[2])
    channels = 3 if magic == b"P6" else 1
    pos += 1
    return width, height, channels, data[pos:pos + width * height * channels]


def read_picture(path):
    return read_png(path) if path.lower().endswith(".png") else read_pnm(path)


def write_pnm(path, width, height, channels, pixels):
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (b"P6" if channels == 3 else b"P5", width, height))
        f.write(pixels)


def psnr(a, b):
    if len(a) != len(b):
        raise ValueError("pictures differ in size")
    total = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.0 if total == 0 else 10 * math.log10(255.0 * 255.0 * len(a) / total)
