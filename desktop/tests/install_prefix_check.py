"""Installs a build at a prefix as a user or packager would, checks that the desktop finds every part
there with no more than the prefix needs, uninstalls it and checks that nothing is left and that
the caches forgot it. Prints what failed and exits 1; exits 0 when all is well.

    install_prefix_check.py BUILD SAMPLE WORK /usr        a staged install (DESTDIR=WORK/stage)
    install_prefix_check.py BUILD SAMPLE WORK /usr/local  for real, under an overlay of /usr/local
    install_prefix_check.py BUILD SAMPLE WORK /opt/NAME   for real, on a tmpfs over /opt

The last two mount, so they run as root in a mount namespace of their own (unshare --mount): the
machine's /usr/local and /opt are never touched."""
import configparser
import os
import pathlib
import shlex
import shutil
import subprocess
import sys

BUILD, SAMPLE, WORK, PREFIX = (pathlib.Path(a) for a in sys.argv[1:5])
SOURCE = pathlib.Path(__file__).resolve().parents[2]
CONVERT = "/usr/bin/convert"
failures = []


def run(command, env=None, check=True):
    result = subprocess.run([str(c) for c in command], env=env, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise SystemExit("%s failed (%d): %s%s" % (" ".join(map(str, command)), result.returncode, result.stdout,
                                                   result.stderr))
    return result


def expect(condition, what):
    if not condition:
        failures.append(what)
    return condition


def clean_env(**values):
    """A login's environment: no desktop session, no XDG, Python or gdk-pixbuf settings of ours."""
    keep = ("PATH", "HOME", "LANG", "TMPDIR", "LD_PRELOAD", "ASAN_OPTIONS")
    env = {k: v for k, v in os.environ.items() if k in keep}
    env["XDG_CURRENT_DESKTOP"] = "GNOME"  # xdg-mime through GIO, as in a GNOME session
    env.update(values)
    return env


def pkg_config(variable):
    return run(["pkg-config", "--variable=" + variable, "gdk-pixbuf-2.0"]).stdout.strip()


def ppm_pixels(path):
    run([BUILD / "tools" / "cod", "decode", SAMPLE, "-o", path])
    return path.read_bytes()


def thumbnailer_command(entry, cod_root, output):
    parser = configparser.ConfigParser(interpolation=None)
    parser.read(entry)
    words = shlex.split(parser["Thumbnailer Entry"]["Exec"])
    fill = {"%s": "64", "%i": str(SAMPLE), "%o": str(output)}
    return [cod_root + words[0]] + [fill.get(w, w) for w in words[1:]], words[0]


def check_python(env, library_root):
    """The package imports, finds the installed library by itself and decodes through Pillow."""
    script = ("import sys, quorvane; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); "
              "sys.stdout.write(quorvane._native.lib._name + '\\n'); im.convert('RGB').save(sys.argv[2], 'PPM')")
    out = WORK / "python.ppm"
    result = run(["/usr/bin/python3", "-c", script, SAMPLE, out], env=env, check=False)
    if expect(result.returncode == 0, "python3 -c 'import quorvane' failed: " + result.stderr.strip()[-300:]):
        expect(result.stdout.strip().startswith(str(library_root)),
               "the package loaded %s, not the installed library" % result.stdout.strip())
        expect(out.read_bytes().split(b"\n", 3)[3] == WANT.split(b"\n", 3)[3], "Pillow's picture is not cod's")


def check_pixbuf(cache, env):
    out = WORK / "pixbuf.png"
    result = run(["gdk-pixbuf-thumbnailer", "-s", "48", SAMPLE, out], env=dict(env, GDK_PIXBUF_MODULE_FILE=str(cache)),
                 check=False)
    expect(result.returncode == 0 and out.exists(), "gdk-pixbuf-thumbnailer failed: " + result.stderr.strip())


def check_imagemagick(config, env):
    if not os.path.exists(CONVERT):
        return
    out = WORK / "magick.ppm"
    result = run([CONVERT, SAMPLE, "-depth", "8", "ppm:%s" % out], env=dict(env, MAGICK_CONFIGURE_PATH=str(config)),
                 check=False)
    if expect(result.returncode == 0, "convert through the delegate failed: " + result.stderr.strip()):
        expect(out.read_bytes().split(b"\n", 3)[3] == WANT.split(b"\n", 3)[3], "ImageMagick's picture is not cod's")


def mime_type(env):
    return run(["xdg-mime", "query", "filetype", SAMPLE], env=env, check=False).stdout.strip()


def files_under(root):
    return sorted(str(p) for p in pathlib.Path(root).rglob("*") if not p.is_dir())


WORK.mkdir(parents=True, exist_ok=True)
WANT = ppm_pixels(WORK / "want.ppm")
moduledir = pkg_config("gdk_pixbuf_moduledir")
relative_moduledir = os.path.relpath(moduledir, pkg_config("prefix"))
uninstall = ["cmake", "--build", BUILD, "--target", "uninstall"]

if PREFIX == pathlib.Path("/usr"):
    # A package's staged install: the system's folders, under DESTDIR; the caches are the triggers'.
    stage = WORK / "stage"
    staged_env = dict(os.environ, DESTDIR=str(stage))
    run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=staged_env)
    loader = pathlib.Path(str(stage) + moduledir) / "libpixbufloader-cod.so"
    expect(loader.exists(), "the loader is not in gdk-pixbuf's folder %s" % moduledir)
    packages = stage / "usr/lib/python3/dist-packages"
    expect((packages / "quorvane/__init__.py").exists(), "the package is not in /usr/lib/python3/dist-packages")
    expect(not list(stage.rglob("mime.cache")) and not list(stage.rglob("loaders.cache")),
           "a staged install made caches, which are the package triggers' to make")
    entry = stage / "usr/share/thumbnailers/quorvane.thumbnailer"
    command, named = thumbnailer_command(entry, str(stage), WORK / "thumbnail.png")
    expect(named == "/usr/bin/cod", "the thumbnailer entry names %s" % named)
    expect(run(command, check=False).returncode == 0, "the staged thumbnailer entry failed")

    # The staged tree works once moved into place: here through the variables that stand in for that.
    cache = WORK / "loaders.cache"
    cache.write_text(run([pkg_config("gdk_pixbuf_query_loaders"), loader]).stdout)
    mime_home = WORK / "mime-home"
    (mime_home / "mime/packages").mkdir(parents=True)
    shutil.copy(stage / "usr/share/mime/packages/quorvane-cod.xml", mime_home / "mime/packages")
    run(["update-mime-database", mime_home / "mime"], env=clean_env(XDG_DATA_HOME=str(mime_home)))
    env = clean_env(XDG_DATA_HOME=str(mime_home))
    expect(mime_type(env) == "image/zyn-cod", "the staged MIME type does not name the sample")
    check_pixbuf(cache, env)
    library = next((stage / "usr").glob("lib*/**/libquorvane.so.1"))
    check_python(clean_env(PYTHONPATH=str(packages), QUORVANE_LIBRARY=str(library)), stage)
    run(uninstall, env=staged_env)
    left = files_under(stage)
    expect(not left, "uninstall left %s" % left)
else:
    if PREFIX.parent == pathlib.Path("/usr"):
        top = PREFIX  # /usr/local: an overlay, so that its upper layer is exactly what we wrote
        for name in ("upper", "overlay-work"):
            (WORK / name).mkdir()
        run(["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=%s,upperdir=%s,workdir=%s" % (PREFIX, WORK / "upper", WORK / "overlay-work"), PREFIX])
        written = WORK / "upper"
    else:
        top = PREFIX.parent  # /opt: an empty tmpfs
        run(["mount", "-t", "tmpfs", "tmpfs", top])
        written = top
    run(["cmake", "--install", BUILD, "--prefix", PREFIX])
    share = PREFIX / "share"
    packages = pathlib.Path(run(["/usr/bin/python3", SOURCE / "python/packages_dir.py", PREFIX]).stdout.strip())
    expect((packages / "quorvane/__init__.py").exists(), "the package is not in %s" % packages)
    loaders = PREFIX / relative_moduledir
    expect((loaders / "libpixbufloader-cod.so").exists(), "the loader is not in %s" % loaders)
    cache = loaders.parent / "loaders.cache"
    expect(cache.exists() and str(loaders) in cache.read_text(), "no loaders cache naming the loader beside it")

    # What the prefix needs: /usr/local is in the XDG and Python defaults; anything else is not.
    needs = {}
    if PREFIX != pathlib.Path("/usr/local"):
        needs = {"XDG_DATA_DIRS": "%s:/usr/local/share:/usr/share" % share, "PYTHONPATH": str(packages)}
    env = clean_env(**needs)
    expect(mime_type(env) == "image/zyn-cod", "the MIME type is not found at %s" % PREFIX)
    data_dirs = env.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")
    entries = [pathlib.Path(d) / "thumbnailers/quorvane.thumbnailer" for d in data_dirs]
    entry = next((e for e in entries if e.exists()), None)
    if expect(entry is not None, "no thumbnailer entry in the data folders"):
        command, named = thumbnailer_command(entry, "", WORK / "thumbnail.png")
        expect(named == str(PREFIX / "bin/cod"), "the thumbnailer entry names %s" % named)
        expect(run(command, check=False).returncode == 0, "the thumbnailer entry failed")
    check_python(env, PREFIX)
    check_pixbuf(cache, env)
    check_imagemagick(share / "quorvane/imagemagick", env)

    run(uninstall)
    expect(mime_type(env) != "image/zyn-cod", "after uninstall the MIME database still has the type")
    left = files_under(written)
    expect(not left, "uninstall left %s" % left)

for failure in failures:
    print("%s: %s" % (PREFIX, failure))
sys.exit(1 if failures else 0)
