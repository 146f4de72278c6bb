#!/usr/bin/env bash
# Builds a static libsodium for 64-bit Windows from Debian's own libsodium
# source (the version of the installed libsodium-dev, Debian's patches
# applied) with mingw-w64, and installs it into a cache folder
# (tools/windows-cache.sh says where, and when a build is reused).
#
#   tools/windows-sodium.sh      prints the install prefix as its last line
set -euo pipefail

# The whole script is one function, read in full before it runs.
main() {
    # shellcheck source=tools/windows-cache.sh
    source "$(dirname "${BASH_SOURCE[0]}")/windows-cache.sh"

    # The Windows build checks signatures with the same libsodium as Linux's,
    # so its source is that of the installed libsodium-dev. The whole Debian
    # version names the folder: a security update of the package changes only
    # its Debian revision.
    version=$(dpkg-query -W -f='${Version}' libsodium-dev 2>/dev/null || true)
    if [[ -z $version ]]; then
        echo "windows-sodium: libsodium-dev is not installed (tools/setup-deps.sh build windows)" >&2
        exit 1
    fi
    # Debian's source tarball is a snapshot of the repository without a
    # generated configure script.
    for tool in autoreconf aclocal automake libtoolize make x86_64-w64-mingw32-gcc-posix; do
        if ! command -v "$tool" >/dev/null; then
            echo "windows-sodium: $tool is missing (tools/setup-deps.sh build windows)" >&2
            exit 1
        fi
    done
    cacheBegin "${BASH_SOURCE[0]}" "libsodium-$version-mingw64-static"
    cacheFetchSource libsodium "$version"

    # autoreconf installs config.guess and config.sub from automake; the
    # source's own autogen.sh would fetch them from the network.
    cacheRun autoreconf bash -c 'cd "$1" && autoreconf -fi' autoreconf "$source_dir"

    cacheLog "configuring a static libsodium for x86_64-w64-mingw32"
    # The compilers of cmake/mingw-w64-x86_64.cmake. Release flags without
    # debug information and without tuning for this machine's processor.
    mkdir "$work/build"
    cacheRun configure bash -c 'cd "$1" && shift && "$@"' configure "$work/build" \
        "$source_dir/configure" \
        --host=x86_64-w64-mingw32 \
        --prefix="$prefix" \
        --disable-shared \
        --enable-static \
        --disable-dependency-tracking \
        CC=x86_64-w64-mingw32-gcc-posix \
        CFLAGS=-O2
    cacheLog "   configured after $((SECONDS - started)) s"

    cacheLog "building with $jobs jobs"
    cacheRun build make -C "$work/build" -j "$jobs"
    cacheRun install make -C "$work/build" install
    # The licence text that ships with the program it is linked into.
    install -D -m 0644 "$source_dir/LICENSE" "$prefix/share/licenses/libsodium/LICENSE"
    cacheComplete "libsodium $version for Windows"
}

main "$@"
