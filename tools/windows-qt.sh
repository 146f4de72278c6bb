#!/usr/bin/env bash
# Builds a static Qt 6 (qtbase: Core, Gui, Widgets, Network, Test) for 64-bit
# Windows from Debian's own qt6-base source, with mingw-w64 and Debian's
# qt6-base-dev-tools as the host tools, and installs it into a cache folder.
#
#   tools/windows-qt.sh          prints the install prefix as its last line
#
# The cache folder is keyed by Qt's version and by this script, which holds
# the whole build's settings (its toolchain included), so a change to it
# builds afresh and an unchanged run reuses the earlier build at once. It lives under $VANTREL_CACHE_DIR when
# that is set, else /var/cache/vantrel as root, else $XDG_CACHE_HOME/vantrel.
#
# The build is for testing: a static LGPL Qt brings relinking duties, so a
# shipping Windows build uses Qt's DLLs beside the program instead.
set -euo pipefail

# The whole script is one function, read in full before it runs.
main() {
    log() { printf '== %s\n' "$*" >&2; }

    if ((EUID == 0)); then
        cache=${VANTREL_CACHE_DIR:-/var/cache/vantrel}
    else
        cache=${VANTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel}
    fi

    # The host tools (moc, rcc, uic...) must be exactly the version of the source.
    host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
    if [[ -z $host_version ]]; then
        echo "windows-qt: qt6-base-dev-tools is not installed (tools/setup-deps.sh build windows)" >&2
        exit 1
    fi
    qt_version=${host_version%%+*}
    key=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)
    prefix=$cache/qt-$qt_version-mingw64-static-$key

    mkdir -p "$cache"
    # One build at a time per cache; a second run waits and then reuses it.
    exec 9>"$cache/.lock"
    flock 9

    if [[ -f $prefix/.complete ]]; then
        log "Qt $qt_version for Windows: reusing $prefix"
        echo "$prefix"
        exit 0
    fi

    started=$SECONDS
    jobs=$(nproc 2>/dev/null || echo 2)

    # Debian's source packages: a deb-src entry beside the system's own entries.
    if ! apt-get source --print-uris -qq "qt6-base=$host_version" >/dev/null 2>&1; then
        if ((EUID != 0)); then
            echo "windows-qt: apt cannot fetch the source of qt6-base; add a deb-src entry for it first" >&2
            exit 1
        fi
        log "adding Debian's source entries"
        for sources in /etc/apt/sources.list.d/debian.sources; do
            [[ -f $sources ]] || continue
            sed -e 's/^Types: deb$/Types: deb-src/' "$sources" >/etc/apt/sources.list.d/vantrel-deb-src.sources
        done
        if [[ ! -f /etc/apt/sources.list.d/vantrel-deb-src.sources && -f /etc/apt/sources.list ]]; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/vantrel-deb-src.list
        fi
        apt-get update -qq
    fi

    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-qt.XXXXXX")
    trap 'rm -rf "$work"' EXIT

    log "fetching Debian's qt6-base $host_version source"
    (cd "$work" && apt-get source -qq "qt6-base=$host_version" >/dev/null)
    source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
    log "   fetched after $((SECONDS - started)) s"

    # The compilers of cmake/mingw-w64-x86_64.cmake, without the project's own
    # settings: posix threads, static runtime.
    toolchain=$work/mingw-w64.cmake
    cat >"$toolchain" <<'TOOLCHAIN'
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
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
TOOLCHAIN

    rm -rf "$prefix"
    log "configuring a static qtbase for x86_64-w64-mingw32"
    # Debian's dfsg source drops the wintab headers, hence no tablet events.
    # OpenGL is switched off through its input (the feature alone leaves dynamic
    # GL on). Direct2D stays on: the DirectWrite font database needs it. TLS goes
    # through the system's Schannel.
    cmake -S "$source_dir" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=OFF \
        -DQT_BUILD_EXAMPLES=OFF \
        -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_BENCHMARKS=OFF \
        -DINPUT_opengl=no \
        -DFEATURE_tabletevent=OFF \
        -DFEATURE_sql=OFF \
        -DFEATURE_printsupport=OFF \
        -DFEATURE_dbus=OFF \
        -DFEATURE_concurrent=OFF \
        -DFEATURE_xml=OFF \
        -DFEATURE_openssl=OFF \
        -DFEATURE_schannel=ON \
        >"$work/configure.log" 2>&1 || {
        tail -n 60 "$work/configure.log" >&2
        exit 1
    }
    log "   configured after $((SECONDS - started)) s"

    log "building with $jobs jobs"
    cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 || {
        grep -B2 -A20 -m3 'FAILED\|error:' "$work/build.log" | head -n 80 >&2
        exit 1
    }
    cmake --install "$work/build" >/dev/null
    touch "$prefix/.complete"
    log "Qt $qt_version for Windows built in $((SECONDS - started)) s: $prefix ($(du -sh "$prefix" | cut -f1))"
    echo "$prefix"
}

main "$@"
