#!/usr/bin/env bash
# Builds the whole program for 64-bit Windows with mingw-w64 against the Qt
# DLLs of tools/windows-qt.sh, the static libsodium of tools/windows-sodium.sh
# and the static libcurl of tools/windows-curl.sh (each built once, then taken
# from its cache), packs the folder that ships, and runs it all under Wine
# without a display:
#   - the Windows API code of platform/windows/ on its own, without Qt, with
#     its tests (tests/windows/);
#   - every test program of tests/ (preset "windows");
#   - the package, vantrel-<version>-windows-x86_64.zip: each DLL it holds is
#     loaded by what it holds, and each DLL that loads is in it or Windows';
#   - the black-box walks of vantrel.exe under Xvfb (tests/walk/), from the
#     unzipped package, each in a new prefix and a network namespace of its
#     own, and its command line and settings file as a program without a
#     console shows them.
#
#   tools/windows.sh           (VANTREL_JOBS=n: build and test with n jobs)
#
# Exits with the first failing part's status. Every Wine process it starts
# is stopped before it returns, and the time of each part is printed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
"$repo/tools/setup-deps.sh" build windows
jobs=${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}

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

part "libcurl for Windows"
VANTREL_WINDOWS_CURL=$("$repo/tools/windows-curl.sh" | tail -n 1)
export VANTREL_WINDOWS_CURL

part "building platform/windows/ on its own with its tests (tests/windows/)"
cmake -S tests/windows -B build/windows-api -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_TEST_DRIVE_ROOT=Y: >/dev/null
cmake --build build/windows-api --parallel "$jobs" >/dev/null

part "building the program and its tests for Windows"
cmake --preset windows -DVANTREL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset windows --parallel "$jobs" | grep -v '^\[' || true
[[ ${PIPESTATUS[0]} -eq 0 ]] || exit 1
description=$(file -b build/windows/vantrel.exe)
echo "   vantrel.exe: $description"
[[ $description == "PE32+ executable (GUI) x86-64"* ]] || { echo "vantrel.exe is not a 64-bit Windows GUI program" >&2; exit 1; }

part "packing vantrel-<version>-windows-x86_64.zip"
cpack --preset windows >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
package=build/windows/packages/vantrel-$version-windows-x86_64.zip
echo "   $package: $(($(stat -c %s "$package") / 1024)) KiB"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-wine.XXXXXX")
# The tests run in a prefix of this script's; the walk of the package makes
# a new one for each walk.
prefix=$scratch/prefix
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
source "$repo/tools/wine-prefix.sh"

stopWine() {
    local status=$?
    local left=0
    if [[ -d $prefix ]]; then
        stopPrefix "$prefix" || left=1
    fi
    rm -rf "$scratch"
    ((left == 0)) || exit 1
    echo "== no Wine process of this run is left"
    exit "$status"
}
trap stopWine EXIT
trap 'exit 130' INT TERM

part "preparing a Wine prefix in $WINEPREFIX"
mkdir -p "$scratch/drive-y" "$scratch/fonts"
startNewPrefix "$scratch/wineboot.log" || exit 1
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
part "platform/windows/ under Wine"
ctest --test-dir build/windows-api --output-on-failure --timeout 180 || status=1

part "test programs under Wine"
ctest --preset windows -j "$jobs" || status=1
# ctest shows only a failing test's output: say what was skipped, and why.
echo "   skipped under Wine:"
grep -h '^SKIP' build/windows/Testing/Temporary/LastTest.log | sed 's/^SKIP *: */     /' || true
wineserver -k 2>/dev/null || true
unset WINEQT_QPA_FONTDIR VANTREL_SIGNED_PACKAGES

part "the package walked under Wine and Xvfb, each walk in a new prefix"
unset WINEPREFIX
cmake -E make_directory "$scratch/package"
(cd "$scratch/package" && cmake -E tar xf "$repo/$package")
tests/walk/walk.sh build/windows "$scratch/package/vantrel-$version-windows-x86_64" || status=1

part "the package's --help, --version and settings file without a console, under Wine and Xvfb"
# In the tests' prefix: the boxes need no prefix that nothing else touched.
WINEPREFIX=$prefix tests/walk/command_line.sh "$scratch/package/vantrel-$version-windows-x86_64" || status=1

part "Windows done"
exit $status
