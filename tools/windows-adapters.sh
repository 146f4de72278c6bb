#!/usr/bin/env bash
# Builds the Windows adapters (windows/CMakeLists.txt) with mingw-w64 and runs
# their tests under Wine, in a fresh Wine prefix and without a display.
#
#   tools/windows-adapters.sh [build folder]      (default: build/windows)
#
# Exits with the tests' status. Every Wine process it starts is stopped
# before it returns.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$repo/build/windows}

packages=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || packages+=(g++-mingw-w64-x86-64)
command -v wine >/dev/null || packages+=(wine)
[[ -x /usr/lib/wine/wine64 ]] || packages+=(wine64)
if ((${#packages[@]})); then
    if ((EUID != 0)); then
        echo "Missing packages; install them with:" >&2
        echo "  sudo apt-get install -y ${packages[*]}" >&2
        exit 1
    fi
    echo "== installing ${packages[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${packages[@]}"
fi

echo "== building in $build"
cmake -S "$repo/windows" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_TEST_DRIVE_ROOT=Y:
cmake --build "$build" --parallel "$(nproc)"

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
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    local left=""
    for _ in $(seq 50); do
        left=$(prefixProcesses)
        [[ -z $left ]] && break
        sleep 0.1
    done
    if [[ -n $left ]]; then
        echo "Wine processes left behind:" >&2
        echo "$left" >&2
        rm -rf "$scratch"
        exit 1
    else
        echo "== no Wine process of this run is left"
    fi
    rm -rf "$scratch"
}
trap stopWine EXIT
trap 'exit 130' INT TERM

# The drive whose root the program-folder test runs from.
mkdir -p "$scratch/drive-y"

echo "== preparing a Wine prefix in $WINEPREFIX"
started=$SECONDS
# The server and the services that wineboot starts outlive the commands that
# start them; with their output detached they hold no pipe of ours open.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >/dev/null 2>&1
ln -s "$scratch/drive-y" "$WINEPREFIX/dosdevices/y:"
echo "   ready after $((SECONDS - started)) s"

echo "== running the tests under $(wine --version)"
status=0
ctest --test-dir "$build" --output-on-failure --verbose --timeout 180 || status=$?
exit $status
