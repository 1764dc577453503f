#!/usr/bin/env bash
# Installs the library from BUILD into a fresh prefix, builds the C program against it through
# pkg-config (shared, then static) and through the CMake package asked for version 1.0, and checks
# its output against `cod decode` of the same sample; the installed files carry VERSION.
set -euo pipefail
build=$1 here=$2 samples=$3 cod=$4 version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --component Unspecified >/dev/null
export PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name quorvane.pc)")
sample=$samples/coffee-2.4.cod

libdir=$(pkg-config --variable=libdir quorvane)
[ "$(pkg-config --modversion quorvane)" = "$version" ] || { echo "pkg-config version $(pkg-config --modversion quorvane), expected $version"; exit 1; }
[ -f "$libdir/libquorvane.so.$version" ] && [ "$(readlink "$libdir/libquorvane.so.${version%%.*}")" = "libquorvane.so.$version" ] ||
  { echo "installed: $(ls "$libdir"), expected libquorvane.so.${version%%.*} -> libquorvane.so.$version"; exit 1; }

# The expected line from `cod decode`'s PPM: size and the checksum of its pixel bytes.
"$cod" decode "$sample" -o "$work/expected.ppm"
expected=$(python3 - "$work/expected.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    start = at
    while not data[at:at + 1].isspace(): at += 1
    fields.append(data[start:at]); 
at += 1
checksum = 0
for b in data[at:]: checksum = (checksum * 31 + b) & 0xFFFFFFFF
print("%d %d %08x" % (int(fields[1]), int(fields[2]), checksum))
PY
)

cc -std=c89 -pedantic -Wall -Werror -o "$work/shared" "$here/c_consumer.c" $(pkg-config --cflags --libs quorvane)
got=$(LD_LIBRARY_PATH=$(pkg-config --variable=libdir quorvane) "$work/shared" "$sample")
[ "$got" = "$expected" ] || { echo "shared: got '$got', expected '$expected'"; exit 1; }

cc -std=c89 -pedantic -Wall -Werror -DQUORVANE_STATIC -o "$work/static" "$here/c_consumer.c" \
  $(pkg-config --cflags quorvane) "$(pkg-config --variable=libdir quorvane)/libquorvane.a" -lstdc++ -lm
got=$("$work/static" "$sample")
[ "$got" = "$expected" ] || { echo "static: got '$got', expected '$expected'"; exit 1; }
if ldd "$work/static" | grep -q quorvane; then echo "static: links libquorvane.so"; exit 1; fi

mkdir -p "$work/cmake-consumer"
cat > "$work/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(Quorvane 1.0 REQUIRED)
if(NOT Quorvane_VERSION VERSION_EQUAL "$version")
  message(FATAL_ERROR "CMake package version \${Quorvane_VERSION}, expected $version")
endif()
add_executable(consumer $here/c_consumer.c)
target_link_libraries(consumer PRIVATE Quorvane::quorvane)
CMAKE
cmake -S "$work/cmake-consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
got=$("$work/cmake-build/consumer" "$sample")
[ "$got" = "$expected" ] || { echo "cmake: got '$got', expected '$expected'"; exit 1; }
echo "installed library: pkg-config shared and static, CMake package: $got"
