"""Quality table: our files against JPEG, WebP and JPEG 2000 at the same file size.

For every picture and every rate, each codec's quality setting is searched for the largest file that
is not larger than the target (bits per pixel x pixels / 8, or "limit": the largest file the module
shows, 79999 bytes); the table gives that file's size and the PSNR of its decoded picture against the
original (all channels). Prints a Markdown table.
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pictures  # noqa: E402

# The largest file the module shows: the rate "limit".
MODULE_LIMIT = 79999

# The test photographs that ship with the sources.
IMAGES = os.path.normpath(os.path.join(HERE, "..", "..", "tests", "data"))


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def largest_below(make, low, high, target, steps, integer):
    """Searches a setting in [low, high] (larger = bigger file) for the largest file <= target."""
    best = None
    for _ in range(steps):
        if integer and high - low < 1:
            break
        mid = (low + high + (1 if integer else 0)) // 2 if integer else (low + high) / 2
        size = make(mid)
        if size is not None and size <= target:
            best, low = mid, mid
        else:
            high = mid - 1 if integer else mid
    if integer and best != low and low >= 0:
        size = make(low)
        if size is not None and size <= target:
            best = low
    if best is None:
        return None
    make(best)
    return best


class Codecs:
    def __init__(self, cod, work, source_png, pnm, channels):
        self.cod, self.work, self.png, self.pnm, self.channels = cod, work, source_png, pnm, channels

    def size(self, path):
        return os.path.getsize(path)

    def ours(self, target):
        out = os.path.join(self.work, "ours.cod")
        try:
            run(self.cod, "encode", self.png, "-o", out, "--size", str(target))
        except subprocess.CalledProcessError:
            return None
        decoded = os.path.join(self.work, "ours.ppm" if self.channels == 3 else "ours.pgm")
        run(self.cod, "decode", out, "-o", decoded)
        return self.size(out), decoded

    def jpeg(self, target):
        out = os.path.join(self.work, "j.jpg")

        def make(q):
            run("cjpeg", "-quality", str(q), "-optimize", "-outfile", out, self.pnm)
            return self.size(out)

        if largest_below(make, 1, 100, target, 8, True) is None:
            return None
        decoded = os.path.join(self.work, "j.pnm")
        run("djpeg", "-pnm", "-outfile", decoded, out)
        return self.size(out), decoded

    def webp(self, target):
        out = os.path.join(self.work, "w.webp")

        def make(q):
            run("cwebp", "-quiet", "-m", "6", "-q", "%.2f" % q, self.png, "-o", out)
            return self.size(out)

        if largest_below(make, 0.0, 100.0, target, 10, False) is None:
            return None
        decoded = os.path.join(self.work, "w.ppm")
        run("dwebp", "-quiet", out, "-ppm", "-o", decoded)
        return self.size(out), decoded

    def jpeg2000(self, target):
        out = os.path.join(self.work, "k.j2k")
        raw = os.path.getsize(self.pnm)

        def make(bpp_scaled):
            ratio = raw / max(bpp_scaled, 1.0)
            run("opj_compress", "-i", self.pnm, "-o", out, "-r", "%.4f" % ratio)
            return self.size(out)

        if largest_below(make, target * 0.5, target * 1.2, target, 12, False) is None:
            return None
        decoded = os.path.join(self.work, "k.ppm" if self.channels == 3 else "k.pgm")
        run("opj_decompress", "-i", out, "-o", decoded)
        return self.size(out), decoded


def measure(original, result, channels):
    if result is None:
        return None
    size, decoded = result
    _, _, c, pixels = pictures.read_picture(decoded)
    if c == 3 and channels == 1:
        pixels = pixels[1::3]  # a grey picture decoded as colour: its channels are equal
    return size, pictures.psnr(original, pixels)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cod", required=True, help="the built cod tool")
    parser.add_argument("--images", default=IMAGES)
    parser.add_argument("--rates", default="0.25,0.5,1.0,2.0,limit")
    args = parser.parse_args()
    rates = [r if r == "limit" else float(r) for r in args.rates.split(",")]
    print("| picture | bpp | target bytes | ours bytes | ours dB | JPEG bytes | JPEG dB | WebP bytes | WebP dB |"
          " JPEG 2000 bytes | JPEG 2000 dB | ours - JPEG dB | ours - JPEG 2000 dB |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for png in sorted(glob.glob(os.path.join(args.images, "*.png"))):
            width, height, channels, original = pictures.read_png(png)
            pnm = os.path.join(work, "source.ppm" if channels == 3 else "source.pgm")
            pictures.write_pnm(pnm, width, height, channels, original)
            codecs = Codecs(args.cod, work, png, pnm, channels)
            for rate in rates:
                target = MODULE_LIMIT if rate == "limit" else int(rate * width * height / 8)
                shown = "%.2f" % (8.0 * target / (width * height))
                row = [os.path.basename(png), shown if rate != "limit" else shown + " (limit)", str(target)]
                results = []
                for codec in (codecs.ours, codecs.jpeg, codecs.webp, codecs.jpeg2000):
                    m = measure(original, codec(target), channels)
                    results.append(m)
                    row += ["-", "-"] if m is None else [str(m[0]), "%.2f" % m[1]]
                for other in (results[1], results[3]):
                    row.append("-" if results[0] is None or other is None else "%+.2f" % (results[0][1] - other[1]))
                print("| " + " | ".join(row) + " |", flush=True)


if __name__ == "__main__":
    main()
