#!/usr/bin/env bash
# Builds a static libsodium for 64-bit Windows from Debian's own libsodium
# source (the version of the installed libsodium-dev, Debian's patches
# applied) with mingw-w64, and installs it into a cache folder.
#
#   tools/windows-sodium.sh      prints the install prefix as its last line
#
# The cache folder is keyed by the Debian version of the source and by this
# script, which holds the whole build's settings, so a change to either builds
# afresh and an unchanged run reuses the earlier build at once. It lives under
# $VANTREL_CACHE_DIR when that is set, else /var/cache/vantrel as root, else
# $XDG_CACHE_HOME/vantrel.
set -euo pipefail

# The whole script is one function, read in full before it runs.
main() {
    log() { printf '== %s\n' "$*" >&2; }

    if ((EUID == 0)); then
        cache=${VANTREL_CACHE_DIR:-/var/cache/vantrel}
    else
        cache=${VANTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel}
    fi

    # The Windows build checks signatures with the same libsodium as Linux's,
    # so its source is that of the installed libsodium-dev. The whole Debian
    # version names the folder: a security update of the package changes only
    # its Debian revision.
    version=$(dpkg-query -W -f='${Version}' libsodium-dev 2>/dev/null || true)
    if [[ -z $version ]]; then
        echo "windows-sodium: libsodium-dev is not installed (tools/setup-deps.sh build windows)" >&2
        exit 1
    fi
    key=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-12)
    prefix=$cache/libsodium-$version-mingw64-static-$key

    mkdir -p "$cache"
    # One build at a time per cache, shared with tools/windows-qt.sh; a second
    # run waits and then reuses it.
    exec 9>"$cache/.lock"
    flock 9

    if [[ -f $prefix/.complete ]]; then
        log "libsodium $version for Windows: reusing $prefix"
        echo "$prefix"
        exit 0
    fi

    started=$SECONDS
    jobs=$(nproc 2>/dev/null || echo 2)

    # Debian's source tarball is a snapshot of the repository without a
    # generated configure script.
    for tool in autoreconf aclocal automake libtoolize make x86_64-w64-mingw32-gcc-posix; do
        if ! command -v "$tool" >/dev/null; then
            echo "windows-sodium: $tool is missing (tools/setup-deps.sh build windows)" >&2
            exit 1
        fi
    done

    # Debian's source packages: a deb-src entry beside the system's own entries.
    if ! apt-get source --print-uris -qq "libsodium=$version" >/dev/null 2>&1; then
        if ((EUID != 0)); then
            echo "windows-sodium: apt cannot fetch the source of libsodium; add a deb-src entry for it first" >&2
            exit 1
        fi
        log "adding Debian's source entries"
        if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
            sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                >/etc/apt/sources.list.d/vantrel-deb-src.sources
        fi
        if [[ ! -f /etc/apt/sources.list.d/vantrel-deb-src.sources && -f /etc/apt/sources.list ]]; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/vantrel-deb-src.list
        fi
        apt-get update -qq
    fi

    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-sodium.XXXXXX")
    trap 'rm -rf "$work"' EXIT

    log "fetching Debian's libsodium $version source"
    (cd "$work" && apt-get source -qq "libsodium=$version") >"$work/fetch.log" 2>&1 || {
        tail -n 20 "$work/fetch.log" >&2
        exit 1
    }
    source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
    log "   fetched after $((SECONDS - started)) s"

    # autoreconf installs config.guess and config.sub from automake; the
    # source's own autogen.sh would fetch them from the network.
    (cd "$source_dir" && autoreconf -fi) >"$work/autoreconf.log" 2>&1 || {
        tail -n 40 "$work/autoreconf.log" >&2
        exit 1
    }

    rm -rf "$prefix"
    log "configuring a static libsodium for x86_64-w64-mingw32"
    # The compilers of cmake/mingw-w64-x86_64.cmake. Release flags without
    # debug information and without tuning for this machine's processor.
    mkdir "$work/build"
    (cd "$work/build" && "$source_dir/configure" \
        --host=x86_64-w64-mingw32 \
        --prefix="$prefix" \
        --disable-shared \
        --enable-static \
        --disable-dependency-tracking \
        CC=x86_64-w64-mingw32-gcc-posix \
        CFLAGS=-O2) >"$work/configure.log" 2>&1 || {
        tail -n 40 "$work/configure.log" >&2
        exit 1
    }
    log "   configured after $((SECONDS - started)) s"

    log "building with $jobs jobs"
    make -C "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || {
        grep -B2 -A20 -m3 'error:\|Error ' "$work/build.log" | head -n 80 >&2
        exit 1
    }
    make -C "$work/build" install >"$work/install.log" 2>&1 || {
        tail -n 40 "$work/install.log" >&2
        exit 1
    }
    touch "$prefix/.complete"
    log "libsodium $version for Windows built in $((SECONDS - started)) s: $prefix ($(du -sh "$prefix" | cut -f1))"
    echo "$prefix"
}

main "$@"
