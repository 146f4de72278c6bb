#!/usr/bin/env bash
# Builds Qt 6 (qtbase: Core, Gui, Widgets, Network, Test and their plugins)
# for 64-bit Windows as DLLs, from Debian's own qt6-base source, with
# mingw-w64 and Debian's qt6-base-dev-tools as the host tools, and installs
# it into a cache folder (tools/windows-cache.sh says where, and when a
# build is reused).
#
#   tools/windows-qt.sh          prints the install prefix as its last line
#
# The same build serves the tests under Wine and the program as it ships:
# Qt's DLLs beside vantrel.exe, which a user may replace with a Qt of their
# own (LGPL). The DLLs use the compiler's runtime DLLs (libstdc++, libgcc,
# winpthreads), as the program does.
set -euo pipefail

# The whole script is one function, read in full before it runs.
main() {
    # shellcheck source=tools/windows-cache.sh
    source "$(dirname "${BASH_SOURCE[0]}")/windows-cache.sh"

    # The host tools (moc, rcc, uic...) must be exactly the version of the source.
    host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)
    if [[ -z $host_version ]]; then
        echo "windows-qt: qt6-base-dev-tools is not installed (tools/setup-deps.sh build windows)" >&2
        exit 1
    fi
    qt_version=${host_version%%+*}
    cacheBegin "${BASH_SOURCE[0]}" "qt-$qt_version-mingw64-shared"
    cacheFetchSource qt6-base "$host_version"
    cacheToolchain "$work/mingw-w64.cmake"

    cacheLog "configuring qtbase as DLLs for x86_64-w64-mingw32"
    # Debian's dfsg source drops the wintab headers, hence no tablet events.
    # OpenGL is switched off through its input (the feature alone leaves dynamic
    # GL on). Direct2D stays on: the DirectWrite font database needs it. TLS goes
    # through the system's Schannel. zlib is linked into Qt6Core.dll, so no
    # zlib1.dll has to ship beside it.
    settings=(
        -DCMAKE_BUILD_TYPE=Release
        -DBUILD_SHARED_LIBS=ON
        -DZLIB_USE_STATIC_LIBS=ON
        -DQT_BUILD_EXAMPLES=OFF
        -DQT_BUILD_TESTS=OFF
        -DQT_BUILD_BENCHMARKS=OFF
        -DINPUT_opengl=no
        -DFEATURE_tabletevent=OFF
        -DFEATURE_sql=OFF
        -DFEATURE_printsupport=OFF
        -DFEATURE_dbus=OFF
        -DFEATURE_concurrent=OFF
        -DFEATURE_xml=OFF
        -DFEATURE_openssl=OFF
        -DFEATURE_schannel=ON
    )
    cacheRun configure cmake -S "$source_dir" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/mingw-w64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "${settings[@]}"
    cacheLog "   configured after $((SECONDS - started)) s"

    cacheLog "building with $jobs jobs"
    cacheRun build cmake --build "$work/build" --parallel "$jobs"
    cacheRun install cmake --install "$work/build"
    # Qt's own licence texts, and where its source is, which ship with its
    # DLLs.
    licenses=$prefix/share/licenses/qtbase
    mkdir -p "$licenses"
    cp "$source_dir/LICENSES/LGPL-3.0-only.txt" "$source_dir/LICENSES/GPL-3.0-only.txt" "$licenses/"
    cp "$source_dir/debian/copyright" "$licenses/copyright"
    cat >"$licenses/SOURCE.txt" <<SOURCE
The Qt $qt_version DLLs and plugins beside vantrel.exe (Qt6*.dll and the
platforms, styles and imageformats folders) are Qt's qtbase module,
used under the GNU Lesser General Public License version 3 (LGPL-3.0-only.txt,
which adds its permissions to GPL-3.0-only.txt). copyright lists the
copyright holders and licences of every file of qtbase's source, the parts
of other projects it bundles included.

Their source is Debian's qt6-base source package, version $host_version,
with Debian's patches applied and no other change:

    apt-get source qt6-base=$host_version
    https://snapshot.debian.org/package/qt6-base/${host_version//+/%2B}/

They were cross-built for x86_64-w64-mingw32 with mingw-w64's GCC (posix
threads), the host tools of Debian's qt6-base-dev-tools $host_version and
CMake, with these settings:

    ${settings[*]}

You may replace them with a Qt $qt_version of your own, built from that source
or from a changed one with the same settings: the program loads them from
its folder.
SOURCE
    cacheComplete "Qt $qt_version for Windows"
}

main "$@"
