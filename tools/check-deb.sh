#!/usr/bin/env bash
# Checks the Debian package as a user gets it: lintian finds no error, it
# holds exactly the program, its desktop entry, icons and documents, and the
# program unpacked from it (dpkg -x, into a scratch root) starts on an X
# server (Xvfb) and shows its main screen.
#   tools/check-deb.sh <vantrel_version_amd64.deb>
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: tools/check-deb.sh <package.deb>" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
package=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

echo "   $(basename "$package"): $(($(stat -c %s "$package") / 1024)) KiB"
dpkg-deb --field "$package" Package Version Architecture Depends Recommends | sed 's/^/   /'
# lintian warns when run as root, which CI is; its findings are what counts.
lintian_status=0
lintian --fail-on error "$package" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" | sed 's/^/   lintian: /' || true
[ $lintian_status -eq 0 ] || { echo "check-deb: lintian found errors (exit $lintian_status)" >&2; exit 1; }

root=$work/root
dpkg -x "$package" "$root"
contents=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
expected=$(sort <<'FILES'
usr/bin/vantrel
usr/bin/vantrel-publish
usr/share/applications/vantrel.desktop
usr/share/doc/vantrel/README.md
usr/share/doc/vantrel/changelog.gz
usr/share/doc/vantrel/copyright
usr/share/icons/hicolor/16x16/apps/vantrel.png
usr/share/icons/hicolor/32x32/apps/vantrel.png
FILES
)
if [ "$contents" != "$expected" ]; then
    echo "check-deb: the package does not hold exactly the program's files:" >&2
    diff <(echo "$expected") <(echo "$contents") | sed -n 's/^[<>]/  &/p' >&2
    exit 1
fi
[ -x "$root/usr/bin/vantrel" ] || { echo "check-deb: usr/bin/vantrel is not executable" >&2; exit 1; }
[ -x "$root/usr/bin/vantrel-publish" ] || { echo "check-deb: usr/bin/vantrel-publish is not executable" >&2; exit 1; }
"$source_dir/tools/check-desktop-entry.sh" "$root/usr"

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "check-deb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
"$root/usr/bin/vantrel" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
window=""
for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name '^Main screen$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.2
done
if [ -z "$window" ] || [ "$(xdotool getwindowpid "$window" 2>/dev/null)" != "$program" ]; then
    echo "check-deb: the installed program did not show its main screen" >&2
    sed 's/^/  program: /' "$work/program.log" >&2
    exit 1
fi
echo "   the installed usr/bin/vantrel shows \"$(xdotool getwindowname "$window")\""
echo "check-deb: the package is fine"
