#!/usr/bin/env bash
# The library's binary interface: the shared library's file name and SONAME carry the header's
# version, it exports exactly the versioned symbols of exported_symbols.txt (nothing of the C++
# runtime), and the static library defines no global symbol but the interface's.
# Usage: abi_test.sh LIBQUORVANE.SO.X.Y.Z LIBQUORVANE.A EXPORTED_SYMBOLS.TXT VERSION
set -euo pipefail
shared=$1 archive=$2 expected=$3 version=$4
major=${version%%.*}
fail=0

name=$(basename "$shared")
[ "$name" = "libquorvane.so.$version" ] || { echo "shared library file $name, expected libquorvane.so.$version"; fail=1; }
soname=$(readelf -d "$shared" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = "libquorvane.so.$major" ] || { echo "SONAME '$soname', expected libquorvane.so.$major"; fail=1; }

# Defined dynamic symbols as NAME@VERSION, without the version nodes themselves.
got=$(readelf --dyn-syms -W "$shared" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") { print $8 }' |
  sed 's/@@/@/' | grep '@' | sort)
if ! diff -u <(grep -v '^#' "$expected" | sort) <(echo "$got") >/tmp/abi_diff.$$; then
  echo "exported symbols differ from $expected (- committed, + built):"
  cat /tmp/abi_diff.$$
  fail=1
fi
rm -f /tmp/abi_diff.$$

others=$(nm -g --defined-only "$archive" | awk 'NF == 3 && $3 !~ /^qv_/ { print $3 }')
if [ -n "$others" ]; then
  echo "libquorvane.a defines global symbols outside the interface:"
  echo "$others" | head -n 20
  fail=1
fi
[ $fail = 0 ] && echo "ABI: $(echo "$got" | wc -l) versioned symbols, SONAME $soname, archive with qv_ globals only"
exit $fail
