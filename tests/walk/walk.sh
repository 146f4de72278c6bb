#!/usr/bin/env bash
# Walks the shipped vantrel.exe under Wine on an X server (Xvfb) as a user
# does, with the keyboard, each walk in a new Wine prefix whose every
# process (the server, its services, the program) lives in a network
# namespace of the walk's own:
#   1. one network adapter (veth, 192.0.2.2/24, a default route through
#      192.0.2.1, where nothing is ever sent) and Wine's own libraries: the
#      main screen's Update, Next, Next, Update against an HTTP server on the
#      namespace's loopback, Finish, and OK on the box. update.zip must hold
#      the served package byte for byte, and the stand-in installer must have
#      been started from the program's folder, with no arguments, minimized.
#   2. loopback only: the not-connected box.
#   3. loopback only again, with a stand-in Remote Access library that
#      reports one connection: step 2 offers Next, and the program's record
#      shows that the Network List Manager was not asked.
#
# The program runs from a copy of the unzipped package, so a DLL or plugin
# that the package lacks fails the walk. Before the walks, every DLL in the
# package must be loaded by the program or a plugin in it, and everything
# they load must be in it or in Windows; after them, the plugins the program
# loaded must be exactly those it ships and include every one it loads when
# all of Qt's are at hand.
#
#   tests/walk/walk.sh BUILD_FOLDER PACKAGE_FOLDER
#
# BUILD_FOLDER is the "windows" preset's (the download host it was configured
# with, the stand-ins, Qt's prefix); PACKAGE_FOLDER the unzipped package.
# Needs root, for the network namespaces (ip netns). Every namespace,
# adapter and Wine process it makes is gone when it ends, however it ends;
# their names carry a part of their own for each run.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/../support/xdotool.sh"
source "$here/../support/background.sh"
source "$here/../../tools/wine-prefix.sh"

main() {
    build=$(cd "$1" && pwd)
    package=$(cd "$2" && pwd)
    repo=$(cd "$here/../.." && pwd)
    host=$(sed -n 's/^VANTREL_UPDATE_HOST:STRING=//p' "$build/CMakeCache.txt")
    ((EUID == 0)) || { echo "walk: the network namespaces of the walks need root (ip netns)" >&2; return 1; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-walk.XXXXXX")
    pids=()
    namespaces=()
    prefixes=()
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    export WINEDEBUG=${WINEDEBUG:--all}
    unset WINEPREFIX

    startDisplay || return 1
    makeNamespaces || return 1
    newPrefix connected "$online" || return 1
    checkImports || return 1
    failures=0
    walkConnected || failures=$((failures + 1))
    checkPlugins || failures=$((failures + 1))
    newPrefix not-connected "$offline" || return 1
    walkNotConnected || failures=$((failures + 1))
    walkRemoteAccessConnection || failures=$((failures + 1))
    if ((failures)); then
        echo "walk: $failures of 4 failed (the three walks, the plugins)" >&2
        return 1
    fi
    echo "walk: the three walks passed, and the package holds the plugins the program loads"
}

cleanup() {
    local prefix name status=0
    stopProcesses
    for prefix in "${prefixes[@]}"; do
        stopPrefix "$prefix" || status=1
    done
    # Deleting one end of the adapter deletes both; a namespace goes once
    # nothing runs in it.
    if [[ -n ${adapter:-} ]]; then
        ip -n "$online" link delete "$adapter" 2>/dev/null || true
    fi
    for name in "${namespaces[@]}"; do
        ip netns delete "$name" || status=1
    done
    rm -rf "$work"
    ((status == 0)) || exit 1
}

fail() {
    reportWalkFailure "walk" "${log:-}" 20 "$@"
}

# Runs a command in a network namespace.
inside() {
    local name=$1
    shift
    ip netns exec "$name" "$@"
}

# The namespaces of the walks: $online with loopback and one veth adapter
# whose other end is alone in $far, and $offline with loopback alone.
makeNamespaces() {
    local run
    run=$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')
    online=vantrel-walk-$run-online
    offline=vantrel-walk-$run-offline
    far=vantrel-walk-$run-far
    local name
    for name in "$online" "$offline" "$far"; do
        ip netns add "$name" || { fail "cannot make the network namespace $name"; return 1; }
        namespaces+=("$name")
        ip -n "$name" link set lo up
    done
    adapter=vw$run
    ip link add "$adapter" netns "$online" type veth peer name "vf$run" netns "$far"
    # No IPv6 on either end, so that the adapter sends nothing at all.
    inside "$online" sysctl -qw "net.ipv6.conf.$adapter.disable_ipv6=1"
    inside "$far" sysctl -qw "net.ipv6.conf.vf$run.disable_ipv6=1"
    ip -n "$far" link set "vf$run" up
    ip -n "$online" address add 192.0.2.2/24 dev "$adapter"
    ip -n "$online" link set "$adapter" up
    ip -n "$online" route add default via 192.0.2.1
    for _ in $(seq 50); do
        ip -n "$online" link show "$adapter" | grep -q 'state UP' && break
        sleep 0.1
    done
    echo "== network namespaces $online ($(ip -n "$online" -brief address show "$adapter" | tr -s ' '), $(ip -n "$online" route show default)) and $offline (loopback only)"
}

# newPrefix NAME NAMESPACE: a new prefix started in the namespace, for the
# walks that follow.
newPrefix() {
    export WINEPREFIX=$work/$1/prefix
    prefixes+=("$WINEPREFIX")
    # No Mono or Gecko installer prompts while the prefix is made.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    startNewPrefix "$work/$1-wineboot.log" ip netns exec "$2" || { fail "the Wine prefix for $1 did not start"; return 1; }
}

startServer() {
    mkdir -p "$work/site"
    python3 "$repo/tools/demo/make_package.py" "$work/site/update.zip" >/dev/null
    # Started straight from here, so that its process id is the server's.
    ip netns exec "$1" python3 -u -m http.server --bind "${host%:*}" --directory "$work/site" "${host##*:}" \
        >"$work/server.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^Serving HTTP' "$work/server.log" && return 0
        sleep 0.1
    done
    fail "the update server could not start on $host: $(tail -n 1 "$work/server.log")"
}

# The DLLs that a program or library names in its import table, lowercased.
imports() {
    x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]'
}

# Follows the import tables from vantrel.exe and the plugins through the
# package's DLLs: each import must be one of them, a DLL of the prefix's
# system folder or an API set (api-ms-win-*, ext-ms-*, which Windows' loader
# maps to its own DLLs), and each of them must be reached.
checkImports() {
    echo "== the package's DLLs"
    local system32=$WINEPREFIX/drive_c/windows/system32 file dll failed=0
    local -A shipped=() reached=()
    for file in "$package"/*.dll; do
        dll=$(basename "$file" | tr '[:upper:]' '[:lower:]')
        shipped[$dll]=$file
    done
    local queue=("$package/vantrel.exe" "$package"/*/*.dll)
    while ((${#queue[@]})); do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        for dll in $(imports "$file"); do
            if [[ -n ${shipped[$dll]:-} ]]; then
                if [[ -z ${reached[$dll]:-} ]]; then
                    reached[$dll]=1
                    queue+=("${shipped[$dll]}")
                fi
            elif [[ ! -f $system32/$dll && $dll != api-ms-win-* && $dll != ext-ms-* ]]; then
                echo "walk: ${file#"$package"/} loads $dll, which is neither in the package nor in Windows" >&2
                failed=1
            fi
        done
    done
    for dll in "${!shipped[@]}"; do
        if [[ -z ${reached[$dll]:-} ]]; then
            echo "walk: the package holds $(basename "${shipped[$dll]}"), which nothing in it loads" >&2
            failed=1
        fi
    done
    ((failed == 0)) || return 1
    echo "   ${#shipped[@]} DLLs, each loaded by vantrel.exe or a plugin; all they load is in the package or in Windows"
}

# A program folder with a space in its name, holding the unzipped package
# and the stand-in installer.
makeProgramFolder() {
    folder="$work/$1/Program Folder"
    mkdir -p "$folder"
    cp -R "$package/." "$folder/"
    cp "$build/vantrel_start_recorder.exe" "$folder/Update.exe"
    log=$work/$1/program.log
}

# startProgram NAMESPACE: starts the program in the namespace. Qt's record
# of the libraries it loads goes to the program's log, one line "<path>"
# loaded library each, and so does what the connection check was answered.
startProgram() {
    (cd "$folder" && WINEQT_LOGGING_RULES="qt.core.library.debug=true;vantrel.connection.info=true" \
        WINEQT_FORCE_STDERR_LOGGING=1 exec ip netns exec "$1" wine "$folder/vantrel.exe" >"$log" 2>&1) &
    program=$!
    pids+=($program)
}

# The plugins that a program's log says were loaded, as <type>/<file>, sorted.
loadedPlugins() {
    sed -n 's|.*/\([^/]*/[^/]*\.dll\)" loaded library.*|\1|p' "$1" | tr '[:upper:]' '[:lower:]' | sort -u
}

# The lines of the program's log that say what the connection check was
# answered, without the name of their category.
connectionRecord() {
    grep -ao 'Remote Access Service: .*' "$log" | tr -d '\r' || true
}

waitProgramEnd() {
    for _ in $(seq 150); do
        kill -0 "$program" 2>/dev/null || return 0
        sleep 0.2
    done
    return 1
}

endProgram() {
    kill "$program" 2>/dev/null || true
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
    wait "$program" 2>/dev/null || true
}

# Puts the stand-in Remote Access library in the prefix's system folder, or
# Wine's own back.
useConnectionLibrary() {
    local system32=$WINEPREFIX/drive_c/windows/system32
    [[ -f $WINEPREFIX/wine-rasapi32.dll ]] || cp "$system32/rasapi32.dll" "$WINEPREFIX/wine-rasapi32.dll"
    if [[ $1 == stand-in ]]; then
        cp "$build/tests/walk/rasapi32.dll" "$system32/rasapi32.dll"
        export WINEDLLOVERRIDES="mscoree,mshtml=;rasapi32=n"
    else
        cp "$WINEPREFIX/wine-rasapi32.dll" "$system32/rasapi32.dll"
        export WINEDLLOVERRIDES="mscoree,mshtml=;rasapi32=b"
    fi
}

# Walks from the main screen to step 2.
openStepTwo() {
    local menu step1
    menu=$(waitWindow "Main screen") || { fail "the main screen did not show"; return 1; }
    echo "   main screen shown: $(xdotool getwindowname "$menu")"
    # The Update button has the focus when the main screen opens.
    pressUntil "$menu" space "Vantrel - Step 1" || { fail "Update did not open step 1"; return 1; }
    step1=$(waitWindow "Vantrel - Step 1")
    pressUntil "$step1" alt+n "Vantrel - Step 2" || { fail "Next did not open step 2"; return 1; }
}

walkConnected() {
    echo "== walk 1: one adapter with a default route, Wine's own libraries: Update, Next, Next, Update, Finish"
    useConnectionLibrary system
    startServer "$online" || return 1
    makeProgramFolder connected
    echo "old package" >"$folder/update.zip"
    startProgram "$online"

    local step2 step3
    openStepTwo || return 1
    step2=$(waitWindow "Vantrel - Step 2")
    # Next is enabled once the bar is full and the connection established.
    pressUntil "$step2" alt+n "Vantrel - Step 3" || { fail "step 2 never offered Next"; return 1; }
    step3=$(waitWindow "Vantrel - Step 3")
    updateAndFinish "$step3" || return 1
    waitProgramEnd || { fail "the program did not end after Finish"; return 1; }

    local record
    record=$(connectionRecord)
    grep -q 'Network List Manager: connectivity 0x[0-9a-f]*, on the Internet.*reads result 0, 1 connection' <<<"$record" \
        || { fail "the Network List Manager's answer did not count as one connection: $record"; return 1; }
    cmp "$work/site/update.zip" "$folder/update.zip" || { fail "update.zip is not the served package"; return 1; }
    local stray
    stray=$(comm -13 <({ (cd "$package" && find . -type f) && printf './%s\n' Update.exe update.zip started.txt; } | sort) \
        <(cd "$folder" && find . -type f | sort))
    [[ -z $stray ]] || { fail "files left in the program folder: $stray"; return 1; }
    cp "$log" "$work/walked.log"
    local report=$folder/started.txt
    for _ in $(seq 50); do
        [[ -s $report ]] && break
        sleep 0.2
    done
    [[ -s $report ]] || { fail "the installer was not started"; return 1; }
    local windows_folder
    windows_folder="Z:$(printf '%s' "$folder" | tr '/' '\\')"
    # The recorder's lines: arguments, working folder, own path, whether a
    # show command was given, the show command (2: minimized and active).
    expect "$report" 1 "arguments" "0" || return 1
    expect "$report" 3 "path" "$windows_folder\\Update.exe" || return 1
    expect "$report" 4 "show command given" "1" || return 1
    expect "$report" 5 "show command" "2" || return 1
    sed 's/^/   /' <<<"$record"
    echo "   installer started from $(sed -n 3p "$report" | tr -d '\r'), working folder $(sed -n 2p "$report" | tr -d '\r')"
    echo "   update.zip holds the served package; the installer started minimized, without arguments"
}

walkNotConnected() {
    echo "== walk 2: loopback only, Wine's own libraries: Update, Next, the not-connected box"
    useConnectionLibrary system
    makeProgramFolder not-connected
    startProgram "$offline"

    local box
    openStepTwo || return 1
    box=$(waitWindow "Vantrel$" 30) || { fail "no box said that there is no connection"; return 1; }
    # An error box has the same title, but the process ends when it closes:
    # the not-connected box leaves step 2 on the screen.
    sleep 1
    press "$box" Return
    windowGone "Vantrel$" || { fail "the not-connected box did not close"; return 1; }
    sleep 1
    kill -0 "$program" 2>/dev/null || { fail "the program ended at the box: it was an error box"; return 1; }
    waitWindow "Vantrel - Step 2" 5 >/dev/null || { fail "step 2 is not shown after the box"; return 1; }
    [[ ! -e $folder/update.zip ]] || { fail "update.zip was written without a connection"; return 1; }
    xdotool search --onlyvisible --name "^Vantrel - Step 3" >/dev/null 2>&1 && { fail "step 3 opened"; return 1; }
    endProgram
    local record
    record=$(connectionRecord)
    grep -q 'Network List Manager: connectivity 0x[0-9a-f]*, not on the Internet.*reads result 0, 0 connection' <<<"$record" \
        || { fail "the Network List Manager's answer did not count as no connection: $record"; return 1; }
    sed 's/^/   /' <<<"$record"
    echo "   the not-connected box showed, step 3 was never offered"
}

walkRemoteAccessConnection() {
    echo "== walk 3: loopback only, a stand-in Remote Access library with one connection: Update, Next, Next"
    useConnectionLibrary stand-in
    makeProgramFolder remote-access
    startProgram "$offline"

    local step2
    openStepTwo || return 1
    step2=$(waitWindow "Vantrel - Step 2")
    pressUntil "$step2" alt+n "Vantrel - Step 3" || { fail "step 2 never offered Next"; return 1; }
    endProgram
    local record
    record=$(connectionRecord)
    [[ $record == "Remote Access Service: result 0, 1 connection(s): the page reads result 0, 1 connection(s)" ]] \
        || { fail "the check did not stop at the Remote Access Service's connection: $record"; return 1; }
    sed 's/^/   /' <<<"$record"
    echo "   step 2 offered Next; the Network List Manager was not asked"
}

# The plugins that the walk loaded from the package must be the package's
# plugins, and include those that the program loads from Qt's own plugin
# folder, all of Qt's plugins at hand, up to its main screen.
checkPlugins() {
    echo "== the plugins loaded from the package, and from all of Qt's"
    local shipped walked reference
    shipped=$(cd "$package" && find . -mindepth 2 -name '*.dll' | sed 's|^\./||' | tr '[:upper:]' '[:lower:]' | sort)
    walked=$(loadedPlugins "$work/walked.log")
    [[ $walked == "$shipped" ]] || {
        fail "the walk loaded the plugins on the right, the package holds those on the left:
$(diff <(echo "$shipped") <(echo "$walked") | sed -n 's/^[<>]/  &/p')"
        return 1
    }

    # The package's program and DLLs without its plugin folders, and Qt's
    # plugin folder in their place.
    local qt
    qt=$(sed -n 's/^VANTREL_WINDOWS_QT:[A-Z]*=//p' "$build/CMakeCache.txt")
    folder="$work/reference"
    log=$work/reference.log
    mkdir -p "$folder"
    cp "$package"/*.exe "$package"/*.dll "$folder/"
    (cd "$folder" && WINEQT_PLUGIN_PATH="Z:$qt/plugins" WINEQT_LOGGING_RULES="qt.core.library.debug=true" \
        WINEQT_FORCE_STDERR_LOGGING=1 exec ip netns exec "$online" wine "$folder/vantrel.exe" >"$log" 2>&1) &
    program=$!
    pids+=($program)
    waitWindow "Main screen" >/dev/null || { fail "the program did not start with Qt's own plugin folder"; return 1; }
    endProgram
    reference=$(loadedPlugins "$log")
    local missing
    missing=$(comm -23 <(echo "$reference") <(echo "$shipped"))
    [[ -z $missing ]] || { fail "the program loads plugins that the package lacks: $missing"; return 1; }
    echo "   loaded from the package, as shipped: $(echo "$walked" | tr '\n' ' ')"
    echo "   loaded with all of Qt's plugins at hand, up to the main screen: $(echo "$reference" | tr '\n' ' ')"
}

# expect REPORT LINE WHAT VALUE: line LINE of the report holds exactly VALUE.
expect() {
    local got
    got=$(sed -n "$2p" "$1" | tr -d '\r')
    [[ $got == "$4" ]] || { fail "installer $3: expected '$4', got '$got'"; return 1; }
}

main "$@"
