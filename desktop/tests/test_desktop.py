"""The desktop integration as the desktop uses it: the MIME type through xdg-mime on a private
database, file(1)'s magic, the thumbnailer entry run as a file manager runs it, the ImageMagick
delegate, and all of it (with the loader and the Python package) from an install prefix."""
import configparser
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys

import pytest
from PIL import Image, ImageChops, UnidentifiedImageError

SOURCE = pathlib.Path(__file__).resolve().parents[1]
BUILD = pathlib.Path(os.environ["QUORVANE_BUILD"])  # the build tree's top
DESKTOP_BUILD = BUILD / "desktop"
COD = os.environ["QUORVANE_COD"]
SAMPLES = sorted(pathlib.Path(os.environ["QUORVANE_SAMPLES"]).glob("*.cod"))
IDS = [path.name for path in SAMPLES]
CONVERT = "/usr/bin/convert"  # ImageMagick's own (a stand-in may come first on PATH)


def run(command, env=None, check=True):
    return subprocess.run(command, env=env, check=check, capture_output=True, text=True)


def clean_env(**values):
    """The environment without a desktop session, so xdg-mime picks its backend from what we set."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                        "XDG_DATA_HOME", "XDG_DATA_DIRS", "DBUS_SESSION_BUS_ADDRESS")}
    env.update(values)
    return env


def same_pixels(a, b):
    a, b = a.convert("RGB"), b.convert("RGB")
    return a.size == b.size and ImageChops.difference(a, b).getbbox() is None


def cod_decode(path, out, *options):
    run([COD, "decode", str(path), "-o", str(out), *options])
    return Image.open(out)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Every sample as .cod, renamed .bin and with no extension; and files that are not COD images."""
    folder = tmp_path_factory.mktemp("files")
    cod = []
    for path in SAMPLES:
        # No extension: no dots at all, else a name like x-2.5 matches the globs of manual pages.
        for name in (path.name, path.stem + ".bin", path.stem.replace(".", "-")):
            shutil.copy(path, folder / name)
            cod.append(folder / name)
    png = folder / "picture.cod"
    Image.new("RGB", (4, 4), (9, 8, 7)).save(png, format="PNG")
    text = folder / "notes.cod"
    text.write_text("ZYN2.5 is the tag's start, but this is text\n")
    newer = folder / "newer.cod"
    newer.write_bytes(b"ZYN2.6aZ" + SAMPLES[0].read_bytes()[8:])
    return cod, {png: "image/png", text: "text/plain", newer: "application/octet-stream"}


def private_mime_home(tmp_path):
    home = tmp_path / "data"
    (home / "mime" / "packages").mkdir(parents=True)
    shutil.copy(SOURCE / "quorvane-cod.xml", home / "mime" / "packages")
    run(["update-mime-database", str(home / "mime")], env=clean_env(XDG_DATA_HOME=str(home)))
    return home


# xdg-mime's backends that read the shared MIME database: GIO's (a GNOME session) and
# File::MimeInfo's mimetype (no session).
BACKENDS = {"gio": {"XDG_CURRENT_DESKTOP": "GNOME"}, "mimetype": {}}


@pytest.mark.parametrize("backend", BACKENDS)
def test_xdg_mime_names_the_type_by_the_tag(backend, files, tmp_path):
    if backend == "mimetype" and not shutil.which("mimetype"):
        pytest.skip("mimetype (libfile-mimeinfo-perl) is not installed")
    env = clean_env(XDG_DATA_HOME=str(private_mime_home(tmp_path)), **BACKENDS[backend])
    cod, others = files

    def query(path):
        return run(["xdg-mime", "query", "filetype", str(path)], env=env).stdout.strip()

    for path in cod:
        assert query(path) == "image/zyn-cod", path.name
    for path, type_ in others.items():
        assert query(path) == type_, path.name
    # Without the package the database knows nothing of COD files.
    bare = clean_env(XDG_DATA_HOME=str(tmp_path / "empty"), **BACKENDS[backend])
    assert run(["xdg-mime", "query", "filetype", str(cod[0])], env=bare).stdout.strip() != "image/zyn-cod"


def test_file_magic_names_the_type_and_size(files):
    magic = "%s:/usr/share/misc/magic" % (SOURCE / "cod.magic")
    cod, others = files
    for path in cod:
        assert run(["file", "-b", "--mime-type", "-m", magic, str(path)]).stdout.strip() == "image/zyn-cod"
    for path in SAMPLES:
        width, height = cod_decode(path, cod[0].parent / "size.png").size
        described = run(["file", "-b", "-m", magic, str(path)]).stdout.strip()
        assert described.startswith("COD image, version 2.") and "%d x %d" % (width, height) in described
    for path in others:
        assert run(["file", "-b", "--mime-type", "-m", magic, str(path)]).stdout.strip() != "image/zyn-cod"


def thumbnailer_command(entry, size, source, output):
    """The entry's Exec line with %s %i %o %u filled in, as the freedesktop thumbnailer spec has it."""
    parser = configparser.ConfigParser(interpolation=None)
    parser.read(entry)
    section = parser["Thumbnailer Entry"]
    assert section["MimeType"] == "image/zyn-cod;"
    assert os.access(section["TryExec"], os.X_OK)
    fill = {"%s": str(size), "%i": str(source), "%o": str(output), "%u": pathlib.Path(source).as_uri(), "%%": "%"}
    return [fill.get(word, word) for word in shlex.split(section["Exec"])]


@pytest.mark.parametrize("size", [128, 256, 40])
@pytest.mark.parametrize("path", SAMPLES, ids=IDS)
def test_thumbnailer_entry_gives_cod_thumbnails_picture(path, size, tmp_path):
    # As GNOME's thumbnail factory does: a fresh folder, a PNG name there.
    output = tmp_path / "gnome-desktop-thumbnailer.png"
    run(thumbnailer_command(DESKTOP_BUILD / "quorvane.thumbnailer", size, path, output))
    thumbnail = Image.open(output)
    full = cod_decode(path, tmp_path / "full.png")
    longer = max(full.size)
    assert max(thumbnail.size) == min(size, longer)
    ratio = min(size, longer) / longer
    assert abs(thumbnail.size[0] - full.size[0] * ratio) <= 0.5 + 1e-9
    assert abs(thumbnail.size[1] - full.size[1] * ratio) <= 0.5 + 1e-9
    run([COD, "thumbnail", str(path), str(tmp_path / "direct.png"), "-s", str(size)])
    assert same_pixels(thumbnail, Image.open(tmp_path / "direct.png"))


def area_average(picture, size, span):
    """The plain form of an area-averaging reduction: each output pixel the mean of the source area
    it covers, partly covered pixels weighted by the part covered; span is the source extent used."""
    def taps(count, extent, out):
        step = extent / out
        result = []
        for k in range(out):
            start, end = k * step, min((k + 1) * step, count)
            first = min(int(start), count - 1)
            weights = [max(min(end, s + 1) - max(start, s), 0.0) for s in range(first, count) if s < end] or [1.0]
            total = sum(weights)
            result.append((first, [w / total for w in weights]))
        return result

    width, height = picture.size
    across, down = taps(width, span[0], size[0]), taps(height, span[1], size[1])
    bands = []
    for band in picture.split():
        rows = [band.crop((0, y, width, y + 1)).tobytes() for y in range(height)]
        narrow = [[sum(w * row[first + i] for i, w in enumerate(ws)) for first, ws in across] for row in rows]
        out = bytes(min(255, max(0, int(sum(w * narrow[first + i][x] for i, w in enumerate(ws)) + 0.5)))
                    for first, ws in down for x in range(size[0]))
        bands.append(Image.frombytes("L", size, out))
    return Image.merge(picture.mode, bands) if len(bands) > 1 else bands[0]


@pytest.mark.parametrize("path,size", [(SAMPLES[1], 100), (next(p for p in SAMPLES if "chelsea" in p.name), 80),
                                       (next(p for p in SAMPLES if "page" in p.name), 70)],
                         ids=lambda value: getattr(value, "name", str(value)))
def test_thumbnails_are_the_pyramid_level_then_area_averaging(path, size, tmp_path):
    run([COD, "thumbnail", str(path), str(tmp_path / "thumbnail.png"), "-s", str(size)])
    thumbnail = Image.open(tmp_path / "thumbnail.png")
    full = cod_decode(path, tmp_path / "full.png")
    # The smallest level still at least the thumbnail's size, reduced by averaging areas.
    shift = 0
    while all(-(-n // (2 << shift)) >= t for n, t in zip(full.size, thumbnail.size)):
        shift += 1
    assert 0 < shift < 5
    level = cod_decode(path, tmp_path / "level.png", "--scale", "1/%d" % (1 << shift))
    want = area_average(level.convert(thumbnail.mode), thumbnail.size,
                        (full.size[0] / (1 << shift), full.size[1] / (1 << shift)))
    extrema = ImageChops.difference(thumbnail, want).getextrema()
    highs = [extrema[1]] if thumbnail.mode == "L" else [high for _, high in extrema]
    assert max(highs) <= 1


@pytest.mark.skipif(os.environ.get("QUORVANE_SANITIZED") == "1", reason="the sanitizers' shadow memory needs no data limit")
def test_a_padded_file_is_thumbnailed_from_what_its_planes_need(tmp_path):
    # 2 GiB, sparse: read whole it could not fit under the data limit below.
    sample = SAMPLES[0]
    padded = tmp_path / "padded.cod"
    with open(padded, "wb") as out:
        out.write(sample.read_bytes())
        out.truncate(2 << 30)

    def limited():
        import resource
        resource.setrlimit(resource.RLIMIT_DATA, (512 << 20, 512 << 20))

    result = subprocess.run([COD, "thumbnail", str(padded), str(tmp_path / "padded.png"), "-s", "96"],
                            preexec_fn=limited, capture_output=True, text=True)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    run([COD, "thumbnail", str(sample), str(tmp_path / "plain.png"), "-s", "96"])
    assert same_pixels(Image.open(tmp_path / "padded.png"), Image.open(tmp_path / "plain.png"))


@pytest.mark.parametrize("damage", ["cut in the header", "not COD", "missing"])
def test_thumbnailer_fails_on_damaged_files_and_writes_nothing(damage, tmp_path):
    source = tmp_path / "damaged.cod"
    if damage == "cut in the header":
        source.write_bytes(SAMPLES[0].read_bytes()[:40])
    elif damage == "not COD":
        Image.new("RGB", (4, 4)).save(source, format="PNG")
    output = tmp_path / "out" / "thumbnail.png"
    output.parent.mkdir()
    result = run(thumbnailer_command(DESKTOP_BUILD / "quorvane.thumbnailer", 128, source, output), check=False)
    assert result.returncode == 1
    assert result.stderr.startswith("cod: %s: " % source) and result.stderr.count("\n") == 1
    assert list(output.parent.iterdir()) == []


def imagemagick_env(config):
    return clean_env(MAGICK_CONFIGURE_PATH=str(config))


@pytest.mark.skipif(not os.path.exists(CONVERT), reason="ImageMagick is not installed")
def test_imagemagick_converts_through_the_delegate(files, tmp_path):
    env = imagemagick_env(DESKTOP_BUILD / "imagemagick")
    cod, _ = files
    for path in cod[::3] + cod[1::9]:  # every sample, and some renamed
        run([CONVERT, str(path), str(tmp_path / "converted.png")], env=env)
        want = cod_decode(path, tmp_path / "want.png")
        assert same_pixels(Image.open(tmp_path / "converted.png"), want), path.name
    # ImageMagick alone does not read them.
    failed = run([CONVERT, str(SAMPLES[0]), str(tmp_path / "alone.png")], env=clean_env(), check=False)
    assert failed.returncode != 0


@pytest.mark.skipif(os.environ.get("QUORVANE_SANITIZED") == "1",
                    reason="the installed loader's cache is made by gdk-pixbuf-query-loaders, which cannot load a "
                           "sanitizer build's loader")
@pytest.mark.parametrize("prefix", ["/usr", "/usr/local", "/opt/quorvane"])
def test_installs_work_at_every_prefix_and_uninstall_leaves_nothing(prefix, tmp_path):
    # /usr staged with DESTDIR, as a package builds it; /usr/local and /opt for real, in a mount
    # namespace of their own over an overlay or a tmpfs (install_prefix_check.py says what each needs).
    command = ["/usr/bin/python3", str(SOURCE / "tests" / "install_prefix_check.py"), str(BUILD),
               str(next(p for p in SAMPLES if "chelsea" in p.name)), str(tmp_path / "work"), prefix]
    if prefix != "/usr":
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0 or not shutil.which("unshare") or run(namespace + ["true"], check=False).returncode:
            pytest.skip("installing at %s needs root and a private mount namespace" % prefix)
        command = namespace + command
    result = run(command, check=False)
    assert result.returncode == 0, result.stdout + result.stderr


# cod's reduced sizes refused: (arguments, exit status, the reason's text or None for usage).
REFUSALS = [
    (["decode", "{sample}", "-o", "{out}.png", "--scale", "1/3"], 2, None),
    (["decode", "{sample}", "-o", "{out}.png", "--scale", "2"], 2, None),
    (["decode", "{sample}", "-o", "{out}.png", "--scale", "1/64"], 1, "--scale 1/64 is beyond the file's 5 levels"),
    (["thumbnail", "{sample}", "{out}.png", "-s", "0"], 2, None),
    (["thumbnail", "{sample}", "{out}.png", "-s", "16385"], 2, None),
    (["thumbnail", "{sample}"], 2, None),
]


@pytest.mark.parametrize("arguments,status,reason", REFUSALS, ids=[" ".join(a[3:]) or a[0] for a, _, _ in REFUSALS])
def test_cod_refuses_sizes_it_cannot_give(arguments, status, reason, tmp_path):
    fill = {"{sample}": str(SAMPLES[0]), "{out}.png": str(tmp_path / "out.png")}
    result = run([COD] + [fill.get(word, word) for word in arguments], check=False)
    assert result.returncode == status and result.stderr.count("\n") == 1
    if reason:
        assert result.stderr.startswith("cod: %s: %s" % (SAMPLES[0], reason))
    assert list(tmp_path.iterdir()) == []


# The recognition table (tests/data/recognition.tsv) through every recogniser of this folder and the
# Python package, and the decoder: each tag over a COD file of its version (2.5 for a refused tag).
RECOGNITION = SOURCE.parent / "tests" / "data" / "recognition.tsv"


def recognition_rows():
    rows = []
    for line in RECOGNITION.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#") or line.startswith("tag\t"):
            continue
        tag, verdict, why = line.split("\t")
        raw = re.sub(rb"\\x([0-9a-fA-F]{2})|\\\\", lambda m: bytes([int(m.group(1), 16)]) if m.group(1) else b"\\",
                     tag.encode("latin-1"))
        assert len(raw) == 8 and verdict in ("accept", "refuse"), line
        rows.append((raw, verdict == "accept", why))
    return rows


def pixbuf_signature(cache):
    """The cod loader's signature patterns as gdk-pixbuf reads them: (prefix, mask) from its cache."""
    entries = cache.read_text().split("\n\n")
    entry = next(e for e in entries if "libpixbufloader-cod" in e)
    patterns = []
    for line in entry.splitlines():
        fields = re.fullmatch(r'"((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)" (\d+)', line)
        if fields:
            unescape = lambda text: text.encode("latin-1").decode("unicode_escape").encode("latin-1")
            patterns.append((unescape(fields.group(1)), unescape(fields.group(2))))
    assert patterns, entry
    return patterns


def pixbuf_matches(patterns, head):
    """gdk-pixbuf's anchored match: per byte, mask ' ' equal, '!' unequal, 'x' any, 'z' zero, 'n' non-zero."""
    def match(prefix, mask):
        mask = mask or b" " * len(prefix)
        if len(head) < len(prefix):
            return False
        rules = {ord(" "): lambda p, b: p == b, ord("!"): lambda p, b: p != b, ord("x"): lambda p, b: True,
                 ord("z"): lambda p, b: b == 0, ord("n"): lambda p, b: b != 0}
        return all(rules[m](p, b) for p, m, b in zip(prefix, mask, head))
    return any(match(prefix, mask) for prefix, mask in patterns)


def carrier(tag):
    """The smallest sample of the tag's version (2.5 when the tag names none)."""
    minor = chr(tag[5]) if tag[5:6] in (b"3", b"4", b"5") else "5"
    return min((p for p in SAMPLES if p.stem.endswith("-2." + minor)), key=lambda p: p.stat().st_size)


ROWS = recognition_rows()


@pytest.mark.parametrize("tag,accepted,why", ROWS, ids=[repr(row[0])[2:-1] for row in ROWS])
def test_every_recogniser_follows_the_recognition_table(tag, accepted, why, tmp_path):
    sample = carrier(tag)
    path = tmp_path / "tagged"  # no extension: nothing may go by the name
    path.write_bytes(tag + sample.read_bytes()[8:])
    sanitized = os.environ.get("QUORVANE_SANITIZED") == "1"
    mime_home = private_mime_home(tmp_path)
    got = {}
    for backend, values in BACKENDS.items():
        if backend == "mimetype" and not shutil.which("mimetype"):
            continue
        env = clean_env(XDG_DATA_HOME=str(mime_home), **values)
        got["shared-mime-info via " + backend] = (
            run(["xdg-mime", "query", "filetype", str(path)], env=env).stdout.strip() == "image/zyn-cod")
    magic = "%s:/usr/share/misc/magic" % (SOURCE / "cod.magic")
    got["file(1)"] = run(["file", "-b", "--mime-type", "-m", magic, str(path)]).stdout.strip() == "image/zyn-cod"
    cache = DESKTOP_BUILD / "pixbuf" / "loaders.cache"
    if cache.exists():
        got["gdk-pixbuf signature"] = pixbuf_matches(pixbuf_signature(cache), tag)
        if not sanitized:  # gdk-pixbuf-thumbnailer cannot load a sanitizer build's loader
            env = clean_env(XDG_DATA_HOME=str(mime_home), GDK_PIXBUF_MODULE_FILE=str(cache))
            thumbnail = run(["gdk-pixbuf-thumbnailer", "-s", "32", str(path), str(tmp_path / "pixbuf.png")], env=env,
                            check=False)
            got["gdk-pixbuf-thumbnailer"] = thumbnail.returncode == 0
    if not sanitized and os.environ.get("QUORVANE_LIBRARY"):  # the interpreter cannot load a sanitizer build
        sys.path.insert(0, str(SOURCE.parent / "python"))
        try:
            import quorvane.pillow_plugin
        finally:
            sys.path.pop(0)
        got["Pillow accept"] = bool(quorvane.pillow_plugin._accept(tag + b"\0" * 8))
        try:
            with Image.open(path) as picture:
                picture.load()
                got["Pillow open"] = same_pixels(picture, cod_decode(sample, tmp_path / "pillow-want.png"))
        except UnidentifiedImageError:
            got["Pillow open"] = False
    if os.path.exists(CONVERT):
        converted = run([CONVERT, str(path), str(tmp_path / "magick.png")],
                        env=imagemagick_env(DESKTOP_BUILD / "imagemagick"), check=False)
        got["ImageMagick"] = converted.returncode == 0
    decoded = run([COD, "decode", str(path), "-o", str(tmp_path / "decoded.png")], check=False)
    got["cod decode"] = decoded.returncode == 0
    assert got == {name: accepted for name in got}, why
    if accepted:
        # The tag's free bytes change nothing: the picture is the carrier's.
        assert same_pixels(Image.open(tmp_path / "decoded.png"), cod_decode(sample, tmp_path / "want.png"))
        if "ImageMagick" in got:
            assert same_pixels(Image.open(tmp_path / "magick.png"), Image.open(tmp_path / "want.png"))
