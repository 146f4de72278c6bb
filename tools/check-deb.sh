#!/usr/bin/env bash
# Checks the developer package as an adopter gets it: lintian finds no error
# or warning, it holds exactly the wizard library's files and the
# publisher's vantrel-publish, its CMake package
# finds everything it needs, each from a package that it depends on, and the
# example host program that it carries builds against it, in a folder of its
# own, and passes its test. The package is unpacked with dpkg -x into a
# scratch root, so nothing of the machine changes.
#   tools/check-deb.sh <libvantrel-dev_version_amd64.deb>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: tools/check-deb.sh <package.deb>" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
package=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
jobs=${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "check-deb: $*" >&2
    exit 1
}

echo "   $(basename "$package"): $(($(stat -c %s "$package") / 1024)) KiB"
printf '%s\n' "$(dpkg-deb --field "$package" Package Version Architecture Section Depends Recommends)" | sed 's/^/   /'
# lintian warns when run as root, which CI is; its findings are what counts.
lintian_status=0
lintian --fail-on error,warning "$package" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/   lintian: /' || true
[ $lintian_status -eq 0 ] || fail "lintian found errors or warnings (exit $lintian_status)"

root=$work/root
dpkg -x "$package" "$root"
doc=usr/share/doc/libvantrel-dev
contents=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
# The pictures are Qt resources compiled into object files beside the
# libraries, whatever their names.
objects=$(grep -c '^usr/lib/vantrel/objects/.*\.o$' <<<"$contents" || true)
[ "$objects" -gt 0 ] || fail "the package holds no resource objects under usr/lib/vantrel/objects"
expected=$(
    {
        printf '%s\n' usr/bin/vantrel-publish usr/share/man/man1/vantrel-publish.1.gz usr/include/vantrel/update_wizard.h \
            usr/lib/libvantrel_platform.a usr/lib/libvantrel_elements.a usr/lib/libvantrel_wizard.a \
            usr/lib/libvantrel_menu.a usr/lib/libvantrel_app.a usr/lib/vantrel/modules/libvantrel-transfer.so \
            usr/lib/cmake/Vantrel/VantrelConfig.cmake usr/lib/cmake/Vantrel/VantrelConfigVersion.cmake \
            usr/lib/cmake/Vantrel/VantrelTargets.cmake usr/lib/cmake/Vantrel/VantrelTargets-release.cmake \
            usr/lib/cmake/Vantrel/FindSodium.cmake \
            $doc/copyright $doc/changelog.gz $doc/README.md $doc/adopting.md
        (cd "$source_dir" && git ls-files examples/host 2>/dev/null || find examples/host -type f) | sed "s|^|$doc/|"
    } | sort
)
if [ "$(grep -v '^usr/lib/vantrel/objects/' <<<"$contents")" != "$expected" ]; then
    echo "check-deb: the package does not hold exactly the wizard library's files:" >&2
    diff <(echo "$expected") <(grep -v '^usr/lib/vantrel/objects/' <<<"$contents") | sed -n 's/^[<>]/  &/p' >&2
    exit 1
fi
[ -x "$root/usr/bin/vantrel-publish" ] || fail "usr/bin/vantrel-publish is not executable"
# The public header is the library's whole installed surface, and stands on
# its own: it includes no header of the library.
if grep -n '^ *# *include *"' "$root/usr/include/vantrel/update_wizard.h" >&2; then
    fail "the public header includes headers of the library (above)"
fi

# The CMake package on its own: a project that asks for nothing but Vantrel
# gets every target that Vantrel::Vantrel links. What it found must come from
# the packages that the package depends on.
mkdir -p "$work/alone"
cat >"$work/alone/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(VantrelAlone LANGUAGES CXX)
find_package(Vantrel CONFIG REQUIRED)
add_executable(alone main.cpp)
target_link_libraries(alone PRIVATE Vantrel::Vantrel)
CMAKE
# It prints the folder that the package names to it for the transfer's module.
cat >"$work/alone/main.cpp" <<'CPP'
#include <vantrel/update_wizard.h>
#include <cstdio>
extern "C" const char *const vantrel_transfer_module_folder;
int main() { std::puts(vantrel_transfer_module_folder); }
CPP
cmake -S "$work/alone" -B "$work/alone/build" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >"$work/alone.log" 2>&1 \
    || { cat "$work/alone.log" >&2; fail "a project with find_package(Vantrel) alone does not configure"; }
depends=$(dpkg-deb --field "$package" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sed '/^$/d')
# Each finding as a file that only its own package holds: a header for an
# include folder such as /usr/include.
found=$(sed -nE 's/^(Qt6[A-Za-z]*_DIR|Sodium_LIBRARY|CURL_DIR|CURL_LIBRARY_RELEASE|OPENSSL_CRYPTO_LIBRARY)[^=]*=(\/.*)/\2/p;
                 s/^Sodium_INCLUDE_DIR[^=]*=(\/.*)/\1\/sodium.h/p; s/^CURL_INCLUDE_DIR[^=]*=(\/.*)/\1\/curl\/curl.h/p;
                 s/^OPENSSL_INCLUDE_DIR[^=]*=(\/.*)/\1\/openssl\/evp.h/p' \
    "$work/alone/build/CMakeCache.txt" | sort -u)
[ -n "$found" ] || fail "find_package(Vantrel) found none of Qt, libsodium and libcurl"
owners=()
while read -r path; do
    owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | sed 's/: .*//' | tr ',' '\n' | sed 's/^ *//; s/:.*//')
    [ -n "$owner" ] || fail "find_package(Vantrel) found $path, which no Debian package holds"
    grep -qxF -f <(echo "$owner") <<<"$depends" \
        || fail "find_package(Vantrel) found $path of $(echo $owner), which the package does not depend on"
    owners+=($owner)
done <<<"$found"
echo "   find_package(Vantrel) alone finds what it needs, from $(printf '%s\n' "${owners[@]}" | sort -u | paste -sd' ')"

# A host program runs from anywhere and finds the transfer's module where the
# package put it, here in the scratch root, without any library path.
cmake --build "$work/alone/build" -j "$jobs" >>"$work/alone.log" 2>&1 \
    || { tail -n 30 "$work/alone.log" >&2; fail "a project with find_package(Vantrel) alone does not build"; }
module_folder=$(cd / && env -u LD_LIBRARY_PATH "$work/alone/build/alone")
[ "$module_folder" = "$root/usr/lib/vantrel/modules" ] && [ -f "$module_folder/libvantrel-transfer.so" ] \
    || fail "a host program looks for the transfer's module in '$module_folder', not in the package's $root/usr/lib/vantrel/modules"
nm -D --defined-only "$root/usr/lib/vantrel/modules/libvantrel-transfer.so" | grep -q ' T vantrel_transfer_module$' \
    || fail "the transfer's module exports no vantrel_transfer_module"
echo "   a host program finds the transfer's module in usr/lib/vantrel/modules"

# The example as an adopter takes it: the package's own copy, built in a
# folder of its own against the package alone.
cp -r "$root/$doc/examples/host" "$work/host"
cmake -S "$work/host" -B "$work/host/build" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >"$work/host.log" 2>&1 \
    || { cat "$work/host.log" >&2; fail "the example host program does not configure against the package"; }
cmake --build "$work/host/build" -j "$jobs" >>"$work/host.log" 2>&1 \
    || { tail -n 30 "$work/host.log" >&2; fail "the example host program does not build against the package"; }
QT_QPA_PLATFORM=offscreen ctest --test-dir "$work/host/build" --output-on-failure | sed 's/^/   /'
echo "check-deb: the package is fine"
