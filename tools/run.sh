#!/usr/bin/env bash
# Builds the program and runs it against a demo update server on the
# default download host, so the whole update flow can be walked: Update,
# Next, Next, Update, Finish; the demo installer then unpacks update.zip
# beside the program and leaves a record of what it did.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh build run
program_folder=build/demo

# A demo signing key, made once for this build folder and never committed:
# the program is built with its public key, and takes only a package that
# carries a good signature by it.
signing=$program_folder/demo-signing
if [ ! -f "$signing/minisign.pub" ] || [ ! -f "$signing/minisign.key" ]; then
    mkdir -p "$signing"
    minisign -G -f -W -p "$signing/minisign.pub" -s "$signing/minisign.key" </dev/null >/dev/null
fi
public_key=$(sed -n 2p "$signing/minisign.pub")
cmake --preset demo -DVANTREL_UPDATE_PUBLIC_KEY="$public_key" >/dev/null
cmake --build --preset demo -j "${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# The demo package, signed as a publisher signs each package: with
# minisign's own trusted comment, whose timestamp lets the program refuse a
# package older than the one it already has. Then the installer.
demo=$(mktemp -d)
python3 tools/demo/make_package.py "$demo/update.zip"
minisign -S -s "$signing/minisign.key" -m "$demo/update.zip" </dev/null >/dev/null
install -m 0755 tools/demo/Update.exe "$program_folder/Update.exe"
# The record that this run prints is the one its own installer writes.
record=$program_folder/update-installed.log
rm -f "$record"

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
echo "Demo update server: http://$host/update.zip, signed with the key in $signing"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # xvfb-run picks a free display; the program says which before it starts.
    xvfb-run -a -s "-screen 0 1024x768x24" sh -c 'echo "No display found: running the program under Xvfb, on display $DISPLAY."; exec "$0"' \
        "$program_folder/vantrel" || status=$?
else
    "$program_folder/vantrel" || status=$?
fi
status=${status:-0}

# The installer runs on its own after the program has ended; give it a moment.
for _ in $(seq 50); do
    [ -s "$record" ] && break
    sleep 0.1
done
if [ -s "$record" ]; then
    echo "The demo installer ran:"
    cat "$record"
else
    echo "The demo installer did not run (it starts when Finish is pressed on step 3)."
fi
exit "$status"
