#!/usr/bin/env bash
# Installs a configured and built Vantrel tree into a temporary prefix,
# checks what landed there, then builds the example host program against
# that prefix alone and runs its test.
#   tools/check-install.sh <build-dir>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: tools/check-install.sh <build-dir>" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

status=0
expect() {
    if [ ! -f "$prefix/$1" ]; then
        echo "check-install: missing $1" >&2
        status=1
    fi
}
expect bin/vantrel
expect bin/vantrel-publish
expect share/doc/vantrel/README.md
expect share/doc/vantrel/copyright
expect include/vantrel/update_wizard.h
# The public header is the library's whole installed surface, and stands on
# its own: no internal header beside it, none included by it.
headers=$(cd "$prefix" && find include -type f 2>/dev/null | sort || true)
if [ "$headers" != include/vantrel/update_wizard.h ]; then
    echo "check-install: headers other than the public one are installed:" >&2
    echo "$headers" | grep -vx include/vantrel/update_wizard.h | sed 's/^/  /' >&2
    status=1
fi
if [ -f "$prefix/include/vantrel/update_wizard.h" ] && grep -n '^ *# *include *"' "$prefix/include/vantrel/update_wizard.h" >&2; then
    echo "check-install: the public header includes headers of the library (above)" >&2
    status=1
fi
package_dir=$(dirname "$(find "$prefix" -name VantrelConfig.cmake -print -quit)")
if [ "$package_dir" = . ]; then
    echo "check-install: no VantrelConfig.cmake under the prefix" >&2
    status=1
else
    for file in VantrelConfigVersion.cmake VantrelTargets.cmake; do
        [ -f "$package_dir/$file" ] || { echo "check-install: missing $file beside VantrelConfig.cmake" >&2; status=1; }
    done
fi
[ -x "$prefix/bin/vantrel" ] || { echo "check-install: bin/vantrel is not executable" >&2; status=1; }

"$source_dir/tools/check-desktop-entry.sh" "$prefix" || status=1
[ $status -eq 0 ] || exit $status

# The example sees Vantrel only through the prefix: no source tree on its
# include path, no build tree on its library path.
cmake -S "$source_dir/examples/host" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON >/dev/null
cmake --build "$work/host" -j "$(nproc 2>/dev/null || echo 2)"
QT_QPA_PLATFORM=offscreen ctest --test-dir "$work/host" --output-on-failure
echo "check-install: installed tree and example host program are fine"
