#!/usr/bin/env bash
# Builds the program and runs it against a demo update server on the
# default download host, so the whole update flow can be walked: Update,
# Next, Next, Update, Finish; the demo installer then unpacks update.zip
# beside the program and leaves a record of what it did.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh build run
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target vantrel
program_folder=build/default

# The demo package and installer.
demo=$(mktemp -d)
python3 tools/demo/make_package.py "$demo/update.zip"
install -m 0755 tools/demo/Update.exe "$program_folder/Update.exe"

host=$(sed -n 's/^VANTREL_UPDATE_HOST:STRING=//p' "$program_folder/CMakeCache.txt")
python3 -u -m http.server --bind "${host%:*}" --directory "$demo" "${host##*:}" >"$demo/server.log" 2>&1 &
server=$!
cleanup() {
    kill "$server" 2>/dev/null || true
    rm -rf "$demo"
}
trap cleanup EXIT
# Wait until the server says it is serving; a port already taken ends the run here.
for _ in $(seq 100); do
    grep -q "^Serving HTTP" "$demo/server.log" && break
    if ! kill -0 "$server" 2>/dev/null; then
        echo "The demo update server could not start on $host:" >&2
        tail -n 1 "$demo/server.log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "Demo update server: http://$host/update.zip"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: running the program under Xvfb."
    xvfb-run -a -s "-screen 0 1024x768x24" "$program_folder/vantrel" || status=$?
else
    "$program_folder/vantrel" || status=$?
fi
status=${status:-0}

# The installer runs on its own after the program has ended; give it a moment.
for _ in $(seq 50); do
    [ -f "$program_folder/update-installed.log" ] && break
    sleep 0.1
done
if [ -f "$program_folder/update-installed.log" ]; then
    echo "The demo installer ran:"
    cat "$program_folder/update-installed.log"
fi
exit "$status"
