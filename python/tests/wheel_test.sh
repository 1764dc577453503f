#!/usr/bin/env bash
# Builds the wheel (python3 -m build --no-isolation) from a copy of the package, installs it with
# pip --no-index into a venv that sees the system's Pillow and numpy, and uses it there: version and
# metadata, the bundled library, a decode through Pillow and one into a numpy array; then uninstalls.
# Usage: wheel_test.sh PYTHON SOURCE_DIR BUNDLED_LIBRARY SAMPLE COD
set -euo pipefail
python=$1 source=$(realpath "$2") library=$(realpath "$3") sample=$(realpath "$4") cod=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH QUORVANE_LIBRARY
cp -r "$source/python" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info "$work/src/tests"
QUORVANE_SOURCE=$source QUORVANE_WHEEL_LIBRARY=$library \
  "$python" -m build --no-isolation --wheel --outdir "$work/dist" "$work/src" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
wheel=$(ls "$work"/dist/*.whl)
version=$(sed -n 's/^#define QV_VERSION_\(MAJOR\|MINOR\|PATCH\) *\([0-9]*\).*/\2/p' "$source/include/quorvane/quorvane.h" |
  paste -sd.)
name=$(basename "$wheel")
case "$name" in
  "quorvane-$version-py3-none-manylinux_2_"*"_$(uname -m).whl") ;;
  *) echo "wheel $name: not quorvane-$version-py3-none-manylinux_2_N_$(uname -m)"; exit 1 ;;
esac

# The tag's glibc is the newest the bundled library needs, and no newer than this system's.
tagged=$(sed 's/.*manylinux_2_\([0-9]*\)_.*/\1/' <<<"$name")
mkdir "$work/unpacked" && (cd "$work/unpacked" && "$python" -m zipfile -e "$wheel" .)
bundled=$work/unpacked/quorvane/libquorvane.so.1
needs=$(objdump -T "$bundled" | grep -o 'GLIBC_2\.[0-9]*' | sed 's/GLIBC_2\.//' | sort -n | tail -n 1)
[ "$needs" = "$tagged" ] || { echo "tagged glibc 2.$tagged, the library needs 2.$needs"; exit 1; }
system=$(getconf GNU_LIBC_VERSION | sed 's/.*2\.//')
[ "$tagged" -le "$system" ] || { echo "tagged glibc 2.$tagged, newer than this system's 2.$system"; exit 1; }
if objdump -p "$bundled" | grep NEEDED | grep -qv 'libc\.so\|libm\.so\|ld-linux'; then
  echo "the bundled library needs more than glibc:"; objdump -p "$bundled" | grep NEEDED; exit 1
fi

"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-cache-dir --disable-pip-version-check -q "$wheel"
"$cod" decode "$sample" -o "$work/want.ppm"
(cd "$work" && "$work/venv/bin/python" - "$sample" "$work/want.ppm" "$version" "$work/venv") <<'PY'
import importlib.metadata
import sys

import numpy
from PIL import Image

import quorvane

sample, want, version, venv = sys.argv[1:]
pixels = open(want, "rb").read().split(b"\n", 3)[3]
assert quorvane.__version__ == version, quorvane.__version__
assert importlib.metadata.version("quorvane") == version
assert quorvane._native.lib._name.startswith(venv), quorvane._native.lib._name  # the wheel's own library
assert quorvane.__file__.startswith(venv)
with Image.open(sample) as picture:  # import quorvane registered the plugin
    assert picture.format == "COD"
    assert picture.convert("RGB").tobytes() == pixels
data = open(sample, "rb").read()
array = numpy.empty(quorvane.output_shape(data), numpy.uint8)
assert quorvane.decode(data, out=array)[3] is array
assert array.tobytes() == pixels
print("wheel %s: quorvane %s from %s" % (version, quorvane.__version__, quorvane._native.lib._name))
PY
"$work/venv/bin/python" -m pip uninstall -y -q quorvane
left=$(find "$work"/venv/lib/python3*/site-packages -maxdepth 1 -name 'quorvane*')
[ -z "$left" ] || { echo "pip uninstall left $left"; exit 1; }
echo "$name: built, installed into a venv, used and uninstalled"
