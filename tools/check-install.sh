#!/usr/bin/env bash
# Installs a configured and built Vantrel tree as its two components go, and
# checks what lands where: a plain `cmake --install` into a temporary prefix
# puts the wizard library for developers and the publisher's vantrel-publish
# there, and nothing of the program,
# which is never spread over a prefix such as /usr; `--component program`
# makes the program's own folder. tools/check-deb.sh builds the example host
# program against the developer files; tests/portable/walk.sh walks the
# program's folder.
#   tools/check-install.sh <build-dir>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: tools/check-install.sh <build-dir>" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
problem() {
    echo "check-install: $*" >&2
    status=1
}

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in bin/vantrel-publish include/vantrel/update_wizard.h lib/libvantrel_app.a lib/vantrel/modules/libvantrel-transfer.so \
    lib/cmake/Vantrel/VantrelConfig.cmake \
    lib/cmake/Vantrel/VantrelConfigVersion.cmake lib/cmake/Vantrel/VantrelTargets.cmake; do
    [ -f "$prefix/$file" ] || problem "the developer files lack $file"
done
headers=$(cd "$prefix" && find include -type f | sort)
[ "$headers" = include/vantrel/update_wizard.h ] \
    || problem "headers other than the public one are installed: $(grep -vx include/vantrel/update_wizard.h <<<"$headers" | paste -sd' ')"
for program in vantrel vantrel.exe bin/vantrel Update.exe; do
    [ ! -e "$prefix/$program" ] || problem "a plain install puts the program's $program into the prefix"
done

folder=$work/folder
cmake --install "$build_dir" --component program --prefix "$folder" >/dev/null
if [ -f "$folder/vantrel.exe" ]; then
    program=vantrel.exe
else
    program=vantrel
    [ -x "$folder/Update.exe" ] || problem "the program's folder lacks its demo installer, Update.exe"
fi
[ -x "$folder/$program" ] || problem "the program's folder lacks an executable $program"
[ -f "$folder/licenses/vantrel/LICENSE" ] || problem "the program's folder lacks licenses/vantrel/LICENSE"
if [ "$program" = vantrel ]; then
    # The program loads its transfer from beside itself, and no library from
    # any folder of its own choosing, least of all one above its folder.
    [ -f "$folder/libvantrel-transfer.so" ] || problem "the program's folder lacks the transfer's libvantrel-transfer.so"
    search=$(readelf -d "$folder/vantrel" | grep -E '\((RPATH|RUNPATH)\)' || true)
    [ -z "$search" ] || problem "the program names a library search path of its own: $search"
fi
[ ! -e "$folder/include" ] && [ ! -e "$folder/lib" ] || problem "the program's folder holds developer files"
[ $status -eq 0 ] || exit $status
echo "check-install: the developer files and the program's folder are fine"
