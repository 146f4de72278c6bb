# Sourced by tools/windows-qt.sh, tools/windows-sodium.sh and
# tools/windows-curl.sh: the cache folder, its lock, the fetch of a Debian
# source package and the marker of a finished build, which the three share.
#
# A build's folder is $cache/<name>-<key>. The key is taken from the build
# script and from this file (which holds the toolchain all three compile
# with), so a change to either builds afresh and an unchanged run reuses the
# earlier build at once. The cache lives under $VANTREL_CACHE_DIR when that
# is set, else /var/cache/vantrel as root, else $XDG_CACHE_HOME/vantrel.
# Builds run with $VANTREL_JOBS jobs when that is set, else one per core.

cacheLog() { printf '== %s\n' "$*" >&2; }

# cacheBegin SCRIPT NAME: sets $prefix to the folder of NAME built by SCRIPT
# and takes the cache's lock, one build at a time per cache (a second run
# waits, then reuses). When that build is complete, prints its folder and
# ends the script; otherwise sets $work (removed when the script ends),
# $jobs and $started, and the caller builds.
cacheBegin() {
    local script=$1 name=$2 cache key
    if ((EUID == 0)); then
        cache=${VANTREL_CACHE_DIR:-/var/cache/vantrel}
    else
        cache=${VANTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel}
    fi
    key=$(cat "$script" "${BASH_SOURCE[0]}" | sha256sum | cut -c1-12)
    prefix=$cache/$name-$key
    mkdir -p "$cache"
    exec 9>"$cache/.lock"
    flock 9
    if [[ -f $prefix/.complete ]]; then
        cacheLog "$name: reusing $prefix"
        echo "$prefix"
        exit 0
    fi
    started=$SECONDS
    jobs=${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-$name.XXXXXX")
    # shellcheck disable=SC2064 # $work is fixed from here on
    trap "rm -rf '$work'" EXIT
    rm -rf "$prefix"
}

# cacheFetchSource PACKAGE VERSION: fetches Debian's source package with its
# patches applied into $work and sets $source_dir. Adds deb-src entries beside
# the system's own entries when apt has none.
cacheFetchSource() {
    local package=$1 version=$2
    if ! apt-get source --print-uris -qq "$package=$version" >/dev/null 2>&1; then
        if ((EUID != 0)); then
            echo "apt cannot fetch the source of $package; add a deb-src entry for it first" >&2
            exit 1
        fi
        cacheLog "adding Debian's source entries"
        if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
            sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                >/etc/apt/sources.list.d/vantrel-deb-src.sources
        fi
        if [[ ! -f /etc/apt/sources.list.d/vantrel-deb-src.sources && -f /etc/apt/sources.list ]]; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/vantrel-deb-src.list
        fi
        apt-get update -qq
    fi
    cacheLog "fetching Debian's $package $version source"
    mkdir -p "$work/source"
    cacheRun fetch bash -c 'cd "$1" && apt-get source -qq "$2"' fetch "$work/source" "$package=$version"
    source_dir=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    cacheLog "   fetched after $((SECONDS - started)) s"
}

# cacheToolchain FILE: writes a CMake toolchain file with the compilers of
# cmake/mingw-w64-x86_64.cmake (posix threads), without the project's own
# settings.
cacheToolchain() {
    cat >"$1" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
}

# cacheRun STEP COMMAND...: runs COMMAND with its output in $work/STEP.log;
# when it fails, shows the first errors (or the end of the log) and ends
# the script.
cacheRun() {
    local step=$1
    shift
    "$@" >"$work/$step.log" 2>&1 && return 0
    if grep -q 'FAILED\|error:\|Error ' "$work/$step.log"; then
        grep -B2 -A20 -m3 'FAILED\|error:\|Error ' "$work/$step.log" | head -n 80 >&2
    else
        tail -n 60 "$work/$step.log" >&2
    fi
    exit 1
}

# cacheComplete WHAT: marks the build finished and prints its folder.
cacheComplete() {
    touch "$prefix/.complete"
    cacheLog "$1 built in $((SECONDS - started)) s: $prefix ($(du -sh "$prefix" | cut -f1))"
    echo "$prefix"
}
