#!/usr/bin/env bash
# Walks the Linux program as its users get it: the folder of
# vantrel-<version>-linux-x86_64.tar.gz, unpacked into a fresh folder by a
# user without root's rights (nobody, when run as root), pointed at a
# loopback server by a vantrel.ini beside the program that names the server
# and a trusted key. --version must say those settings are in force; then,
# on an X server of its own (Xvfb), the walk with the keyboard: Update, Next,
# Next, Update, Finish, OK. update.zip must then hold the served package
# byte for byte, its signature beside it, and the demo installer in the
# folder must have run.
#
#   tests/portable/walk.sh <vantrel-version-linux-x86_64.tar.gz>
set -euo pipefail

main() {
    [[ $# -eq 1 ]] || { echo "usage: tests/portable/walk.sh <package.tar.gz>" >&2; return 2; }
    tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-portable.XXXXXX")
    pids=()
    # shellcheck source=tests/support/background.sh
    source "$repo/tests/support/background.sh"
    trap stopBackground EXIT
    # shellcheck source=tests/support/xdotool.sh
    source "$repo/tests/support/xdotool.sh"

    asUser=()
    if [[ $(id -u) -eq 0 ]]; then
        # Root writes into any folder: the folder's own user, nobody, is
        # the one whose rights count.
        asUser=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        chmod 0755 "$work"
    fi
    mkdir -p "$work/user" "$work/unpacked"
    [[ ${#asUser[@]} -eq 0 ]] || chown nobody:nogroup "$work/user" "$work/unpacked"
    chmod 0700 "$work/user"

    unpack || return 1
    serve || return 1
    pointAtServer || return 1
    startDisplay || return 1
    walk || return 1
    checkUpdate || return 1
    echo "portable walk: the unpacked program updated its own folder from the server its vantrel.ini names"
}

fail() {
    reportWalkFailure "portable walk" "$work/program.log" 20 "$@"
}

# Runs a command as the folder's user, with a home of its own.
user() {
    HOME=$work/user XDG_RUNTIME_DIR=$work/user "${asUser[@]}" "$@"
}

unpack() {
    user tar -xzf "$tarball" -C "$work/unpacked"
    local folders
    folders=$(cd "$work/unpacked" && ls)
    [[ $folders == "$(basename "$tarball" .tar.gz)" ]] || { fail "the tarball unpacks into '$folders', not one folder of its name"; return 1; }
    folder=$work/unpacked/$folders
    local listing expected
    listing=$(cd "$folder" && find . -type f -printf '%P %m\n' | sort)
    expected=$(printf '%s\n' "Update.exe 755" "libvantrel-transfer.so 644" "licenses/vantrel/LICENSE 644" "vantrel 755" | sort)
    [[ $listing == "$expected" ]] || { fail "the folder holds, with modes:"$'\n'"$listing"$'\n'"instead of:"$'\n'"$expected"; return 1; }
    user test -w "$folder" || { fail "the unpacked folder is not writable by the user who unpacked it"; return 1; }
    echo "   $(basename "$tarball") unpacks into $(basename "$folder")/: vantrel, libvantrel-transfer.so, Update.exe, licenses/vantrel/LICENSE"
}

# A package signed with a key made for this run, served from a free port.
serve() {
    mkdir -p "$work/site" "$work/signing"
    python3 "$repo/tools/demo/make_package.py" "$work/site/update.zip" >/dev/null
    minisign -G -f -W -p "$work/signing/minisign.pub" -s "$work/signing/minisign.key" </dev/null >/dev/null
    minisign -S -s "$work/signing/minisign.key" -m "$work/site/update.zip" </dev/null >/dev/null
    python3 -u -m http.server --bind 127.0.0.1 --directory "$work/site" 0 >"$work/server.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$work/server.log")
        [[ -n $port ]] && return 0
        sleep 0.1
    done
    fail "the update server did not start: $(tail -n 1 "$work/server.log")"
}

pointAtServer() {
    local key id version
    key=$(sed -n 2p "$work/signing/minisign.pub")
    id=$(sed -n 's/^untrusted comment: minisign public key //p' "$work/signing/minisign.pub")
    printf '[update]\nhost = 127.0.0.1:%s\npublic_keys = %s\n' "$port" "$key" | user tee "$folder/vantrel.ini" >/dev/null
    version=$(user "$folder/vantrel" --version) || { fail "vantrel --version failed: $version"; return 1; }
    grep -qxF "  host: 127.0.0.1:$port (vantrel.ini)" <<<"$version" \
        && grep -qxF "  trusted keys: 1 (vantrel.ini)" <<<"$version" \
        && grep -qxF "    key id $id" <<<"$version" \
        || { fail "--version does not say that vantrel.ini's server and key are in force:"$'\n'"$version"; return 1; }
    echo "   vantrel --version: $(sed -n 1p <<<"$version"), 127.0.0.1:$port and key $id from vantrel.ini"
}

walk() {
    (user "$folder/vantrel" </dev/null >"$work/program.log" 2>&1) &
    local program=$!
    pids+=($program)
    walkUpdate || return 1
    wait "$program" || { fail "the program ended with status $?"; return 1; }
}

checkUpdate() {
    cmp -s "$work/site/update.zip" "$folder/update.zip" || { fail "update.zip is not the served package"; return 1; }
    [[ $(stat -c %U "$folder/update.zip") == "$(user id -un)" ]] \
        || { fail "update.zip belongs to $(stat -c %U "$folder/update.zip"), not to the folder's user"; return 1; }
    cmp -s "$work/site/update.zip.minisig" "$folder/update.zip.minisig" \
        || { fail "the package's signature is not kept beside it"; return 1; }
    grep -q '"GET /update.zip.minisig HTTP' "$work/server.log" && grep -q '"GET /update.zip HTTP' "$work/server.log" \
        || { fail "the server did not see both requests:"$'\n'"$(cat "$work/server.log")"; return 1; }
    # The installer runs on its own after the program has ended.
    for _ in $(seq 50); do
        [[ -s $folder/update-installed.log ]] && break
        sleep 0.1
    done
    [[ -s $folder/update-installed.log ]] || { fail "the demo installer did not run"; return 1; }
    echo "   update.zip ($(stat -c %s "$folder/update.zip") bytes), its signature, and the installer's record: $(cat "$folder/update-installed.log")"
}

main "$@"
