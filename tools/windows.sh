#!/usr/bin/env bash
# Builds the whole program for 64-bit Windows with mingw-w64 against the
# static Qt of tools/windows-qt.sh and the static libsodium of
# tools/windows-sodium.sh (each built once, then taken from its cache),
# and runs it under Wine in a fresh prefix without a display:
#   - the Windows adapters on their own (windows/), without Qt;
#   - every test program of tests/ (preset "windows");
#   - the black-box walk of vantrel.exe under Xvfb (tests/walk/).
#
#   tools/windows.sh
#
# Exits with the first failing part's status. Every Wine process it starts
# is stopped before it returns, and the time of each part is printed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
"$repo/tools/setup-deps.sh" build windows
jobs=$(nproc 2>/dev/null || echo 2)

# Each part prints its title; the next one first prints how long it took.
part_name=""
part_started=$SECONDS
part() {
    if [[ -n $part_name ]]; then
        printf '== %s: %d s\n' "$part_name" "$((SECONDS - part_started))"
    fi
    part_name=$*
    part_started=$SECONDS
    printf '== %s\n' "$*"
}

part "Qt for Windows"
VANTREL_WINDOWS_QT=$("$repo/tools/windows-qt.sh" | tail -n 1)
export VANTREL_WINDOWS_QT

part "libsodium for Windows"
VANTREL_WINDOWS_SODIUM=$("$repo/tools/windows-sodium.sh" | tail -n 1)
export VANTREL_WINDOWS_SODIUM

part "building the Windows adapters"
cmake -S windows -B build/windows-adapters -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_TEST_DRIVE_ROOT=Y: >/dev/null
cmake --build build/windows-adapters --parallel "$jobs" >/dev/null

part "building the program and its tests for Windows"
cmake --preset windows -DVANTREL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset windows --parallel "$jobs" | grep -v '^\[' || true
[[ ${PIPESTATUS[0]} -eq 0 ]] || exit 1
# A 64-bit Windows GUI program, linked without the compiler's or Qt's DLLs.
description=$(file -b build/windows/vantrel.exe)
echo "   vantrel.exe: $description"
[[ $description == "PE32+ executable (GUI) x86-64"* ]] || { echo "vantrel.exe is not a 64-bit Windows GUI program" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-wine.XXXXXX")
export WINEPREFIX=$scratch/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The processes that belong to our prefix, wherever they were started from.
prefixProcesses() {
    local pid
    for pid in /proc/[0-9]*; do
        if { tr '\0' '\n' <"$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
            echo "${pid#/proc/} $({ tr '\0' ' ' <"$pid/cmdline"; } 2>/dev/null)"
        fi
    done
}

stopWine() {
    local status=$?
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    local left=""
    for _ in $(seq 50); do
        left=$(prefixProcesses)
        [[ -z $left ]] && break
        sleep 0.1
    done
    rm -rf "$scratch"
    if [[ -n $left ]]; then
        echo "Wine processes left behind:" >&2
        echo "$left" >&2
        exit 1
    fi
    echo "== no Wine process of this run is left"
    exit "$status"
}
trap stopWine EXIT
trap 'exit 130' INT TERM

part "preparing a Wine prefix in $WINEPREFIX"
# The server and the services that wineboot starts outlive the commands that
# start them; with their output detached they hold no pipe of ours open.
mkdir -p "$WINEPREFIX" "$scratch/drive-y" "$scratch/fonts"
startPrefix() {
    wineserver -p </dev/null >"$scratch/wineboot.log" 2>&1 && wineboot --init </dev/null >>"$scratch/wineboot.log" 2>&1
}
# A new prefix once failed to start here (exit 53, nothing else to see) and
# started on the next try: try once more, and show what Wine said if that
# fails too.
startPrefix || {
    echo "   the Wine prefix did not start (exit $?); trying once more"
    wineserver -k </dev/null >/dev/null 2>&1 || true
    startPrefix || { cat "$scratch/wineboot.log" >&2; exit 1; }
}
# The drive whose root the program-folder test runs from.
ln -s "$scratch/drive-y" "$WINEPREFIX/dosdevices/y:"
# The offscreen platform reads fonts from one folder: the substitute fonts
# that the layouts name, where Qt finds them.
cp /usr/share/fonts/truetype/liberation/LiberationSans-*.ttf /usr/share/fonts/opentype/comic-neue/ComicNeue-*.otf \
    "$scratch/fonts/"
export WINEQT_QPA_FONTDIR="Z:$scratch/fonts"
# minisign runs on this side: the signature tests get packages signed here,
# with keys made for this run.
tests/support/sign_packages.sh "$scratch/signed"
export VANTREL_SIGNED_PACKAGES="Z:$scratch/signed"
echo "   $(wine --version)"

status=0
part "Windows adapters under Wine"
ctest --test-dir build/windows-adapters --output-on-failure --timeout 180 || status=1

part "test programs under Wine"
ctest --preset windows -j "$jobs" || status=1
# ctest shows only a failing test's output: say what was skipped, and why.
echo "   skipped under Wine:"
grep -h '^SKIP' build/windows/Testing/Temporary/LastTest.log | sed 's/^SKIP *: */     /' || true

part "the program walked under Wine and Xvfb"
tests/walk/walk.sh build/windows || status=1

part "Windows done"
exit $status
