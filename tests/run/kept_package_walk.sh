#!/usr/bin/env bash
# Walks the built program through an update from its kept package, as a
# user meets it after an earlier update: a folder holding the program, its
# transfer module, the demo installer, a vantrel.ini naming a loopback nginx and a trusted key,
# and the previous release's update.zip with its signature. The server
# offers the next release (its notes rewritten, the rest unchanged), its
# block index and both signatures, all made with vantrel-publish and
# minisign. On an X server of its own (Xvfb), the walk with the keyboard:
# Update, Next, Next, Update, Finish, OK. update.zip must then hold the new
# package byte for byte, and nginx's log must show that only ranges of it
# were sent, adding up to a small part of it.
#
#   tests/run/kept_package_walk.sh BUILD_FOLDER   (vantrel,
#                                                  libvantrel-transfer.so and
#                                                  tools/publish/vantrel-publish
#                                                  in it)
set -euo pipefail

main() {
    [[ $# -eq 1 ]] || { echo "usage: tests/run/kept_package_walk.sh BUILD_FOLDER" >&2; return 2; }
    build=$(cd "$1" && pwd)
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-kept.XXXXXX")
    pids=()
    # shellcheck source=tests/support/background.sh
    source "$repo/tests/support/background.sh"
    trap stopBackground EXIT
    # shellcheck source=tests/support/xdotool.sh
    source "$repo/tests/support/xdotool.sh"

    publishReleases || return 1
    serve || return 1
    makeFolder || return 1
    startDisplay || return 1
    walk || return 1
    checkUpdate || return 1
    echo "kept package walk: the program took the new package from its kept one and $fetched bytes of ranges"
}

fail() {
    reportWalkFailure "kept package walk" "$work/program.log" 30 "$@"
}

# Two releases of a folder of 6 MiB that differ in one small file, each
# packed by vantrel-publish; the new one indexed, both signed, the old one
# before the new.
publishReleases() {
    mkdir -p "$work/release" "$work/site" "$work/signing"
    python3 - "$work/release" <<'PY'
import random, sys
folder = sys.argv[1]
for name, seed in (("core.bin", 1), ("data.bin", 2), ("tools.bin", 3)):
    with open(f"{folder}/{name}", "wb") as stream:
        stream.write(random.Random(seed).randbytes(2 << 20))
with open(f"{folder}/readme.txt", "w") as stream:
    stream.write("The release notes.\n" * 100)
PY
    SOURCE_DATE_EPOCH=1700000000 "$build/tools/publish/vantrel-publish" pack "$work/release" "$work/old.zip" >/dev/null
    echo "The next release's notes." >>"$work/release/readme.txt"
    SOURCE_DATE_EPOCH=1700000000 "$build/tools/publish/vantrel-publish" pack "$work/release" "$work/site/update.zip" \
        >/dev/null
    "$build/tools/publish/vantrel-publish" index "$work/site/update.zip" >/dev/null
    [[ -s $work/site/update.zip.delta ]] || { fail "vantrel-publish index wrote no update.zip.delta"; return 1; }
    cmp -s "$work/old.zip" "$work/site/update.zip" && { fail "the two releases packed the same"; return 1; }

    minisign -G -f -W -p "$work/signing/minisign.pub" -s "$work/signing/minisign.key" </dev/null >/dev/null
    minisign -S -s "$work/signing/minisign.key" -m "$work/old.zip" -x "$work/old.zip.minisig" \
        -t "timestamp:1700000000	file:update.zip	hashed" </dev/null >/dev/null
    local file
    for file in update.zip update.zip.delta; do
        minisign -S -s "$work/signing/minisign.key" -m "$work/site/$file" </dev/null >/dev/null
    done
    rm -f "$work/signing/minisign.key"
}

# nginx on a free loopback port, its log giving each request's status and
# body bytes.
serve() {
    mkdir -p "$work/nginx/tmp"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid nginx.pid;
error_log stderr warn;
events { worker_connections 16; }
http {
    log_format sent '\$request_uri \$status \$body_bytes_sent';
    access_log $work/nginx/access.log sent;
    default_type application/zip;
    client_body_temp_path tmp/body;
    proxy_temp_path tmp/proxy;
    fastcgi_temp_path tmp/fastcgi;
    uwsgi_temp_path tmp/uwsgi;
    scgi_temp_path tmp/scgi;
    server { listen 127.0.0.1:$port; root $work/site; }
}
CONF
    # nginx started as root serves through a worker of another user.
    chmod 0755 "$work" "$work/site"
    chmod 0644 "$work/site"/*
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e stderr -g 'daemon off;' 2>"$work/nginx.log" &
    pids+=($!)
    for _ in $(seq 50); do
        curl -sf -o /dev/null -I "http://127.0.0.1:$port/update.zip" && {
            : >"$work/nginx/access.log"
            return 0
        }
        sleep 0.1
    done
    fail "nginx did not start: $(tail -n 3 "$work/nginx.log")"
}

# The program's folder after an earlier update: the old release kept with
# its signature.
makeFolder() {
    folder=$work/program
    mkdir -p "$folder"
    install -m 0755 "$build/vantrel" "$folder/vantrel"
    install -m 0644 "$build/libvantrel-transfer.so" "$folder/libvantrel-transfer.so"
    install -m 0755 "$repo/tools/demo/Update.exe" "$folder/Update.exe"
    cp "$work/old.zip" "$folder/update.zip"
    cp "$work/old.zip.minisig" "$folder/update.zip.minisig"
    printf '[update]\nhost = 127.0.0.1:%s\npublic_keys = %s\n' "$port" "$(sed -n 2p "$work/signing/minisign.pub")" \
        >"$folder/vantrel.ini"
}

walk() {
    (QT_LOGGING_RULES="vantrel.delta.info=true" exec "$folder/vantrel" </dev/null >"$work/program.log" 2>&1) &
    local program=$!
    pids+=($program)
    walkUpdate || return 1
    wait "$program" || { fail "the program ended with status $?"; return 1; }
}

checkUpdate() {
    cmp -s "$work/site/update.zip" "$folder/update.zip" || { fail "update.zip is not the served package"; return 1; }
    cmp -s "$work/site/update.zip.minisig" "$folder/update.zip.minisig" \
        || { fail "the package's signature is not kept beside it"; return 1; }
    local log=$work/nginx/access.log size
    size=$(stat -c %s "$work/site/update.zip")
    # Every request for the package asked for a range and got it; together
    # they are a small part of it.
    fetched=$(awk '$1 == "/update.zip" { sum += $3 } END { print sum + 0 }' "$log")
    local ranges others
    ranges=$(awk '$1 == "/update.zip" && $2 == 206' "$log" | wc -l)
    others=$(awk '$1 == "/update.zip" && $2 != 206' "$log" | wc -l)
    [[ $ranges -ge 1 && $others -eq 0 ]] \
        || { fail "the package was not fetched by ranges alone:"$'\n'"$(cat "$log")"; return 1; }
    ((fetched > 0 && fetched * 50 <= size)) \
        || { fail "the server sent $fetched bytes of the package's $size, more than 2 %:"$'\n'"$(cat "$log")"; return 1; }
    grep -q '^/update.zip.delta 200 ' "$log" && grep -q '^/update.zip.delta.minisig 200 ' "$log" \
        || { fail "the signed block index was not fetched:"$'\n'"$(cat "$log")"; return 1; }
    grep -q 'block index taken: .*signed and bound' "$work/program.log" \
        && grep -q 'the package built from the kept one is the index' "$work/program.log" \
        || { fail "the program's log does not record the signed index taken and the package built"; return 1; }
    ! grep -q 'a full download' "$work/program.log" || { fail "the program fell back to a full download"; return 1; }
    for _ in $(seq 50); do
        [[ -s $folder/update-installed.log ]] && break
        sleep 0.1
    done
    [[ -s $folder/update-installed.log ]] || { fail "the demo installer did not run"; return 1; }
    echo "   update.zip ($size bytes) built from the kept release; the server sent $fetched bytes of it in $ranges ranges"
}

main "$@"
