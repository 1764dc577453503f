"""The desktop's costs on large files: a thumbnail of a COD file padded to 3 GiB (cod thumbnail, the
file managers' entry, and gdk-pixbuf-thumbnailer through the loader), and ImageMagick's convert of
an 8000 x 6000 picture through the delegate (PNM, as installed, against the PNG it used before),
beside cod decode alone. Prints a Markdown table: seconds (the fastest of the runs) and peak
resident memory.

    python3 bench/desktop/desktop_bench.py BUILD [--runs N]

BUILD is a build tree (its cod, loader cache, MIME database and delegate files); the large files
are made in BUILD/bench-desktop/ once (cod encode of a synthetic 8000 x 6000 picture)."""
import argparse
import os
import pathlib
import resource
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
CONVERT = "/usr/bin/convert"


def measure(command, env=None, runs=3):
    """(fastest seconds, peak RSS in MiB) of a command run `runs` times, each in a process of its own."""
    best, peak = None, 0
    for _ in range(runs):
        wrapper = [sys.executable, "-c",
                   "import resource, subprocess, sys, time; t = time.perf_counter(); "
                   "r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL); "
                   "print(time.perf_counter() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, r.returncode)"]
        out = subprocess.run(wrapper + [str(c) for c in command], env=env, check=True, capture_output=True,
                             text=True).stdout.split()
        seconds, rss, status = float(out[0]), int(out[1]), int(out[2])
        if status != 0:
            raise SystemExit("%s failed (%d)" % (" ".join(map(str, command)), status))
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, rss // 1024)
    return best, peak


def large_picture(work, cod):
    """An 8000 x 6000 colour COD file: a photograph scaled up, with fine detail added."""
    target = work / "large-8000x6000.cod"
    if target.exists():
        return target
    from PIL import Image, ImageFilter
    picture = Image.open(SOURCE / "tests/data/astronaut.png").convert("RGB").resize((8000, 6000), Image.BICUBIC)
    picture = Image.blend(picture, picture.filter(ImageFilter.EDGE_ENHANCE_MORE), 0.3)
    source = work / "large.ppm"
    picture.save(source)
    subprocess.run([cod, "encode", source, "-o", target, "--bpp", "1", "--quiet"], check=True)
    source.unlink()
    return target


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = args.build.resolve()
    cod = build / "tools/cod"
    work = build / "bench-desktop"
    work.mkdir(exist_ok=True)
    rows = []

    padded = work / "padded-3GiB.cod"
    with open(padded, "wb") as out:  # sparse: the sample, then zeros to 3 GiB
        out.write((SOURCE / "samples/astronaut-2.5.cod").read_bytes())
        out.truncate(3 << 30)
    rows.append(("cod thumbnail -s 256, a 512 x 512 file padded to 3 GiB", "under 1 s and 300 MB")
                + measure([cod, "thumbnail", padded, work / "t.png", "-s", "256"], runs=args.runs))
    env = dict(os.environ, GDK_PIXBUF_MODULE_FILE=str(build / "desktop/pixbuf/loaders.cache"),
               XDG_DATA_HOME=str(build / "desktop/share"))
    rows.append(("gdk-pixbuf-thumbnailer -s 256, the same file", "memory: the coded data's")
                + measure(["gdk-pixbuf-thumbnailer", "-s", "256", padded, work / "p.png"], env=env, runs=args.runs))
    padded.unlink()

    large = large_picture(work, cod)
    rows.append(("cod decode to PPM, 8000 x 6000", "")
                + measure([cod, "decode", large, "-o", work / "d.ppm"], runs=args.runs))
    if os.path.exists(CONVERT):
        pnm = build / "desktop/imagemagick"
        png = work / "png-delegate"
        png.mkdir(exist_ok=True)
        (png / "magic.xml").write_text((pnm / "magic.xml").read_text())
        (png / "delegates.xml").write_text((pnm / "delegates.xml").read_text().replace("%o.pnm", "%o.png"))
        for name, folder in (("PNM (installed)", pnm), ("PNG (before)", png)):
            env = dict(os.environ, MAGICK_CONFIGURE_PATH=str(folder))
            rows.append(("convert 8000 x 6000 to PPM, delegate through " + name, "")
                        + measure([CONVERT, large, work / "c.ppm"], env=env, runs=args.runs))
    for leftover in ("t.png", "p.png", "d.ppm", "c.ppm"):
        (work / leftover).unlink(missing_ok=True)

    print("| what | goal | seconds | peak MiB |")
    print("|---|---|---:|---:|")
    for what, goal, seconds, peak in rows:
        print("| %s | %s | %.3f | %d |" % (what, goal, seconds, peak))


if __name__ == "__main__":
    main()
