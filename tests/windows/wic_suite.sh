# The WIC codec under Wine, sourced by scripts/test-windows (its check, wine_run, $run, $native, $win
# and the fixtures are used here). In a 32-bit prefix (the one the module's tests use) and in a
# 64-bit one (build-win64/wineprefix, made once and kept): regsvr32 of each codec, the test program
# of each bitness through the system's imaging factory, regsvr32 /u; then the installer run
# silently and its uninstaller, each compared with the registry and the files as they were.

win64=$root/build-win64
wic=$run/wic
mkdir -p "$wic"
cd "$wic"

# --- The files and what the native tool makes of them -------------------------------------------
cp "$run"/*.cod .
cp "$run"/hostile/must-fail-*.cod .
for f in "$run"/hostile/cut-*.cod; do
  length=${f##*-}
  length=${length%.cod}
  [ $((length % 8)) -eq 0 ] && cp "$f" .
done
# Other separators and revision letters: the gate ignores bytes 4 and 6.
retag() {  # retag IN OUT OFFSET BYTE...: a copy of IN with the bytes from OFFSET replaced
  cp "$1" "$2"
  printf -- "$4" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none
}
retag colour-2.5.cod tag-dash-x.cod 4 '-5x'
retag colour-2.4.cod tag-nul-Q.cod 4 '\x004Q'
retag colour-2.3.cod tag-space-nul.cod 4 ' 3\x00'
retag grey-2.5.cod tag-comma-z.cod 4 ',5z'
# Not COD files, or COD files of versions the decoder does not know: not decoded by the codec.
printf 'COD files begin with ZYN2.5aZ; this one is text.\n' >foreign-text.cod
cp "$run/win-colour-2.5.png" foreign-png.cod
retag colour-2.5.cod foreign-version-2.6.cod 5 '6'
retag colour-2.5.cod foreign-version-3.5.cod 3 '3'
retag colour-2.5.cod foreign-mark-Y.cod 7 'Y'

cod=$native/tools/cod
: >manifest.txt
: >installed.txt
for f in *.cod; do
  b=${f%.cod}
  case $b in
    foreign-*) printf 'foreign\t%s\n' "$f" >>manifest.txt ;;
    memory-bomb) printf 'budget\t%s\n' "$f" >>manifest.txt ;;
    *)
      if "$cod" decode "$f" -o "native-$b.pnm" 2>/dev/null; then
        printf 'decode\t%s\tnative-%s.pnm\n' "$f" "$b" >>manifest.txt
        case $b in cut-* | must-fail-*) continue ;; esac
        printf 'decode\t%s\tnative-%s.pnm\n' "$f" "$b" >>installed.txt
        levels=$("$cod" info "$f" | sed -n 's/^levels *//p')
        for shift in $(seq 1 "$levels"); do
          "$cod" decode "$f" -o "native-$b-1-$((1 << shift)).pnm" --scale "1/$((1 << shift))"
          printf 'scaled\t%s\t%s\tnative-%s-1-%s.pnm\n' "$f" "$shift" "$b" "$((1 << shift))" >>manifest.txt
        done
      else
        printf 'damaged\t%s\n' "$f" >>manifest.txt
      fi ;;
  esac
done
for f in "$run"/hostile/budget-bomb-*.cod "$run"/hostile/budget-grey-8200.cod "$run"/hostile/budget-symbols-78k.cod; do
  cp "$f" . && printf 'budget\t%s\n' "$(basename "$f")" >>manifest.txt
done

# --- Helpers ----------------------------------------------------------------------------------------

# The test program's count joins ours; its failures are shown.
wic_program() {  # wic_program NAME PROGRAM ARGS...
  local name=$1 log="$wic/last-program.log" status=0 line
  shift
  timeout -k 10 300 wine "$@" >"$log" 2>&1 || status=$?
  line=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "FAILED: $name ended without a count (status $status)"
    tr -d '\r' <"$log" | head -n 20 | sed 's/^/  | /'
    failed=$((failed + 1))
    return
  fi
  tr -d '\r' <"$log" | { grep '^FAILED' || true; } | head -n 30 | sed "s|^|  $name: |"
  passed=$((passed + ${line%% passed*}))
  local f=${line#*passed, }
  failed=$((failed + ${f%% failed*}))
}

# The registry and the files of the prefix, with the server down (it writes the registry out as it
# ends): key timestamps and the display driver's date, which Wine renews at every start, left out.
snapshot() {  # snapshot NAME
  timeout 120 wineserver -w || true
  for hive in system user; do
    sed -E '/^#time=/d; s/^(\[.*\]) [0-9]+$/\1/; /^"DriverDateData"=/d' "$WINEPREFIX/$hive.reg" >"$wic/$1-$hive.reg"
  done
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -print | sort) >"$wic/$1-files.txt"
}
same_snapshot() {  # same_snapshot BEFORE AFTER
  local hive
  for hive in system user; do
    diff "$wic/$1-$hive.reg" "$wic/$2-$hive.reg" || return 1
  done
  diff "$wic/$1-files.txt" "$wic/$2-files.txt"
}

regsvr() {  # regsvr BITS ARGS...: regsvr32 of that bitness in the current prefix
  local bits=$1
  shift
  if [ "$bits" = 32 ] && [ "$WINEARCH" = win64 ]; then
    wine_run 'C:\windows\syswow64\regsvr32.exe' "$@"
  else
    wine_run regsvr32 "$@"
  fi
}
codec_dll() { if [ "$1" = 64 ]; then winepath -w "$win64/windows/QuorvaneWIC64.dll"; else winepath -w "$win/windows/QuorvaneWIC32.dll"; fi; }
wic_tests() { if [ "$1" = 64 ]; then echo "$win64/tests/windows/wic_tests.exe"; else echo "$win/tests/windows/wic_tests.exe"; fi; }

# Another program's value is neither overwritten nor removed; ours beside it come and go.
foreign_value_kept() {  # foreign_value_kept BITS
  local key='HKLM\Software\Classes\.cod' out
  wine_run reg add "$key" /v "Content Type" /d application/x-other /f >/dev/null || return 1
  regsvr "$1" /s "$(codec_dll "$1")" || return 1
  out=$(wine_run reg query "$key" | tr -d '\r')
  { grep -q 'Content Type.*application/x-other' <<<"$out" && grep -q 'PerceivedType.*image' <<<"$out"; } ||
    { echo "registered: $out"; return 1; }
  regsvr "$1" /s /u "$(codec_dll "$1")" || return 1
  out=$(wine_run reg query "$key" | tr -d '\r')
  { grep -q 'Content Type.*application/x-other' <<<"$out" && ! grep -q PerceivedType <<<"$out"; } ||
    { echo "unregistered: $out"; return 1; }
  wine_run reg delete "$key" /f >/dev/null
}

# --- One prefix -----------------------------------------------------------------------------------

wic_prefix() {  # wic_prefix NAME BITS...: the whole suite in the current prefix, for the codecs of BITS
  local name=$1 bits program_dir
  shift
  [ -f "$WINEPREFIX/system.reg" ] || timeout 300 wineboot -i >/dev/null 2>&1 || true
  # Left over from a run that ended early.
  for bits in "$@"; do regsvr "$bits" /s /u "$(codec_dll "$bits")" || true; done
  # A restart first: the first sessions of a new prefix still change some of Wine's own keys.
  timeout 120 wineserver -w || true
  timeout 120 wineboot -r >/dev/null 2>&1 || true
  snapshot "$name-before"

  for bits in "$@"; do
    check "$name: regsvr32 QuorvaneWIC$bits.dll" regsvr "$bits" /s "$(codec_dll "$bits")"
  done
  for bits in "$@"; do
    wic_program "$name: wic_tests ($bits-bit) keys" "$(wic_tests "$bits")" keys
    wic_program "$name: wic_tests ($bits-bit) decode" "$(wic_tests "$bits")" decode manifest.txt
    wic_program "$name: wic_tests ($bits-bit) api" "$(wic_tests "$bits")" api colour-2.5.cod grey-2.5.cod
  done
  if [ $# -eq 2 ]; then
    # The 64-bit codec goes first; the 32-bit one still has its keys and the file type.
    check "$name: regsvr32 /u QuorvaneWIC64.dll" regsvr 64 /s /u "$(codec_dll 64)"
    wic_program "$name: after regsvr32 /u of the 64-bit codec, wic_tests (32-bit) keys" "$(wic_tests 32)" keys
    wic_program "$name: after regsvr32 /u of the 64-bit codec, wic_tests (64-bit) no-decoder" "$(wic_tests 64)" no-decoder
    check "$name: regsvr32 /u QuorvaneWIC32.dll" regsvr 32 /s /u "$(codec_dll 32)"
  else
    check "$name: regsvr32 /u QuorvaneWIC$1.dll" regsvr "$1" /s /u "$(codec_dll "$1")"
  fi
  for bits in "$@"; do
    wic_program "$name: after regsvr32 /u, wic_tests ($bits-bit) no-keys" "$(wic_tests "$bits")" no-keys
  done
  snapshot "$name-unregistered"
  check "$name: regsvr32 and regsvr32 /u leave the registry as it was" same_snapshot "$name-before" "$name-unregistered"
  check "$name: regsvr32 and regsvr32 /u keep another program's Content Type of .cod" foreign_value_kept "${@: -1}"

  # The installer, silently; then the codecs and the module as the system finds them.
  check "$name: the installer, silent" wine_run "$(winepath -w "$win/windows/quorvane-$QV_VERSION-setup.exe")" /S
  program_dir='C:\Program Files\Quorvane'
  local unix_dir
  unix_dir=$(winepath -u "$program_dir")
  check "$name: installed files" bash -c 'cd "$0" && ls cod.exe NPQUORV32.DLL QuorvaneWIC32.dll uninstall.exe &&
    if [ "$1" = win64 ]; then ls QuorvaneWIC64.dll; else [ ! -e QuorvaneWIC64.dll ]; fi' "$unix_dir" "$WINEARCH"
  for bits in "$@"; do
    wic_program "$name: installed, wic_tests ($bits-bit) keys" "$(wic_tests "$bits")" keys "$program_dir"
    wic_program "$name: installed, wic_tests ($bits-bit) decode" "$(wic_tests "$bits")" decode installed.txt
  done
  check "$name: installed cod.exe runs" wine_run "$program_dir\\cod.exe" info colour-2.5.cod
  check "$name: Add or remove programs lists the library's version" bash -c '
    wine_run reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane" /v DisplayVersion /reg:32 |
      tr -d "\r" | grep -E "DisplayVersion +REG_SZ +$0\$"' "$QV_VERSION"
  # The module as an NPAPI browser finds it: the MozillaPlugins key names it, and codview.exe shows
  # a file through it as the native decode.
  check "$name: codview.exe shows a file through the module the MozillaPlugins key names" bash -c '
    module=$(wine_run "$0" plugin | tr -d "\r" | head -n 1) && [ -n "$module" ] && echo "module: $module" &&
    wine_run "$1" --module "$module" colour-2.5.cod -o "installed-$2.png" --window 75x53 >/dev/null &&
    "$3" same-picture "installed-$2.png" native-colour-2.5.pnm' \
    "$(wic_tests 32)" "$win/tools/codview.exe" "$name" "$helper"

  check "$name: the uninstaller, silent" wine_run "$program_dir\\uninstall.exe" /S
  # The uninstaller runs from a copy in the temporary folder, which it leaves to the next restart to
  # delete (PendingFileRenameOperations); the restart is wineboot -r. Wine lists the copy's folder
  # before the copy, so the empty folder stays: empty folders in Temp are not counted.
  timeout 120 wineserver -w || true
  timeout 120 wineboot -r >/dev/null 2>&1 || true
  snapshot "$name-uninstalled"
  find "$WINEPREFIX/drive_c/users" -path '*/Temp/*' -type d -empty -delete 2>/dev/null || true
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -print | sort) >"$wic/$name-uninstalled-files.txt"
  check "$name: the uninstaller leaves no file and no key" same_snapshot "$name-before" "$name-uninstalled"
}

QV_VERSION=$(sed -n 's/^#define QV_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$root/include/quorvane/quorvane.h" |
  paste -sd .)

wic_prefix win32 32
wineserver -k >/dev/null 2>&1 || true
(
  export WINEPREFIX=$win64/wineprefix WINEARCH=win64
  wic_prefix win64 32 64
  wineserver -k >/dev/null 2>&1 || true
  echo "$passed $failed" >"$wic/counts"
)
read -r passed failed <"$wic/counts"
cd "$run"
