#!/usr/bin/env bash
# Builds a static libcurl for 64-bit Windows from Debian's own curl source
# (the version of the installed libcurl4-openssl-dev, Debian's patches
# applied) with mingw-w64, and installs it with its CMake package
# (find_package(CURL) gives CURL::libcurl) into a cache folder
# (tools/windows-cache.sh says where, and when a build is reused).
#
#   tools/windows-curl.sh        prints the install prefix as its last line
#
# HTTP and HTTPS only, TLS through the system's Schannel and its store of
# trusted authorities, NTLM and Negotiate through SSPI; no other protocol and
# no optional library (compression, HTTP/2, IDN, PSL, SSH), so nothing but
# system DLLs stands behind it.
set -euo pipefail

# The whole script is one function, read in full before it runs.
main() {
    # shellcheck source=tools/windows-cache.sh
    source "$(dirname "${BASH_SOURCE[0]}")/windows-cache.sh"

    # The Windows build fetches with the same libcurl as Linux's. The whole
    # Debian version names the folder: a security update of the package
    # changes only its Debian revision.
    version=$(dpkg-query -W -f='${Version}' libcurl4-openssl-dev 2>/dev/null || true)
    if [[ -z $version ]]; then
        echo "windows-curl: libcurl4-openssl-dev is not installed (tools/setup-deps.sh build windows)" >&2
        exit 1
    fi
    cacheBegin "${BASH_SOURCE[0]}" "curl-$version-mingw64-static"
    # The last two patches of Debian's series rename the library for its
    # GnuTLS and NSS flavours in the autotools files only; the CMake build
    # does not read them.
    cacheFetchSource curl "$version"
    cacheToolchain "$work/mingw-w64.cmake"

    cacheLog "configuring a static libcurl for x86_64-w64-mingw32"
    cacheRun configure cmake -S "$source_dir" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_CURL_EXE=OFF \
        -DBUILD_TESTING=OFF \
        -DENABLE_MANUAL=OFF \
        -DHTTP_ONLY=ON \
        -DCURL_ENABLE_SSL=ON \
        -DCURL_USE_SCHANNEL=ON \
        -DCURL_USE_OPENSSL=OFF \
        -DCURL_WINDOWS_SSPI=ON \
        -DCURL_CA_BUNDLE=none \
        -DCURL_CA_PATH=none \
        -DCURL_ZLIB=OFF \
        -DCURL_BROTLI=OFF \
        -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF \
        -DUSE_NGTCP2=OFF \
        -DUSE_QUICHE=OFF \
        -DUSE_MSH3=OFF \
        -DUSE_LIBIDN2=OFF \
        -DUSE_WIN32_IDN=OFF \
        -DCURL_USE_LIBPSL=OFF \
        -DCURL_USE_LIBSSH2=OFF \
        -DCURL_USE_LIBSSH=OFF \
        -DCURL_USE_GSSAPI=OFF \
        -DENABLE_ARES=OFF \
        -DCURL_DISABLE_LDAP=ON \
        -DCURL_DISABLE_LDAPS=ON \
        -DENABLE_UNIX_SOCKETS=OFF
    cacheLog "   configured after $((SECONDS - started)) s"

    cacheLog "building with $jobs jobs"
    cacheRun build cmake --build "$work/build" --parallel "$jobs"
    cacheRun install cmake --install "$work/build"
    # The licence text that ships with the program it is linked into.
    install -D -m 0644 "$source_dir/COPYING" "$prefix/share/licenses/curl/COPYING"
    cacheComplete "libcurl $version for Windows"
}

main "$@"
