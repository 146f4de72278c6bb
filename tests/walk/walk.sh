#!/usr/bin/env bash
# Walks vantrel.exe under Wine on an X server (Xvfb) as a user does, with
# the keyboard: the main screen's Update, Next, Next, Update against a
# loopback HTTP server, Finish, and OK on the box. Then checks that
# update.zip holds the served package byte for byte and that the stand-in
# installer was started from the program's folder, with no arguments and
# minimized. A second walk without the stand-in Remote Access library
# (Wine's own reports no connection) ends at the not-connected box.
#
#   tests/walk/walk.sh BUILD_FOLDER      (the "windows" preset's folder)
#
# Runs in the Wine prefix that WINEPREFIX names; tools/windows.sh makes a
# fresh one. The download host is the one the build was configured with.
set -euo pipefail

main() {
    build=$(cd "$1" && pwd)
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    : "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
    host=$(sed -n 's/^VANTREL_UPDATE_HOST:STRING=//p' "$build/CMakeCache.txt")
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-walk.XXXXXX")
    pids=()
    trap cleanup EXIT

    startDisplay
    startServer
    failures=0
    walkConnected || failures=$((failures + 1))
    walkNotConnected || failures=$((failures + 1))
    if ((failures)); then
        echo "walk: $failures of 2 walks failed" >&2
        return 1
    fi
    echo "walk: both walks passed"
}

cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

fail() {
    echo "walk: $*" >&2
    if [[ -n ${DISPLAY:-} ]]; then
        echo "walk: windows on the screen:" >&2
        xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | sed 's/^/  /' >&2 || true
    fi
    [[ -f ${log:-} ]] && sed 's/^/  program: /' "$log" | tail -n 20 >&2
    return 1
}

startDisplay() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.1
    done
    [[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    export DISPLAY=":$(cat "$work/display")"
    # Wine's desktop process keeps the display it started with: start it
    # afresh on this one.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

startServer() {
    mkdir -p "$work/site"
    python3 "$repo/tools/demo/make_package.py" "$work/site/update.zip" >/dev/null
    python3 -u -m http.server --bind "${host%:*}" --directory "$work/site" "${host##*:}" >"$work/server.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q '^Serving HTTP' "$work/server.log" && return 0
        sleep 0.1
    done
    fail "the update server could not start on $host: $(tail -n 1 "$work/server.log")"
}

# Prints the id of the visible window whose title starts with $1, waiting
# up to $2 seconds (default 60).
waitWindow() {
    local id
    for _ in $(seq $((${2:-60} * 5))); do
        id=$(xdotool search --onlyvisible --name "^$1" 2>/dev/null | head -n 1 || true)
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

windowGone() {
    for _ in $(seq 150); do
        xdotool search --onlyvisible --name "^$1" >/dev/null 2>&1 || return 0
        sleep 0.2
    done
    return 1
}

# Gives the window the keyboard focus and types the keys.
press() {
    local window=$1
    shift
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    sleep 0.2
    xdotool key --clearmodifiers "$@"
}

# Presses keys in a window until a window titled $3 shows, as a user clicks
# a button again that was not yet enabled.
pressUntil() {
    local window=$1 keys=$2 next=$3
    for _ in $(seq 60); do
        press "$window" $keys
        if waitWindow "$next" 1 >/dev/null; then
            return 0
        fi
    done
    return 1
}

# A program folder with a space in its name, holding the program and the
# stand-in installer.
makeProgramFolder() {
    folder="$work/$1/Program Folder"
    mkdir -p "$folder"
    cp "$build/vantrel.exe" "$folder/"
    cp "$build/vantrel_start_recorder.exe" "$folder/Update.exe"
    log=$work/$1/program.log
}

startProgram() {
    (cd "$folder" && exec wine "$folder/vantrel.exe" >"$log" 2>&1) &
    program=$!
    pids+=($program)
}

waitProgramEnd() {
    for _ in $(seq 150); do
        kill -0 "$program" 2>/dev/null || return 0
        sleep 0.2
    done
    return 1
}

# Puts the stand-in Remote Access library in the prefix's system folder, or
# Wine's own back.
useConnectionLibrary() {
    local system32=$WINEPREFIX/drive_c/windows/system32
    [[ -f $work/wine-rasapi32.dll ]] || cp "$system32/rasapi32.dll" "$work/wine-rasapi32.dll"
    if [[ $1 == stand-in ]]; then
        cp "$build/tests/walk/rasapi32.dll" "$system32/rasapi32.dll"
        export WINEDLLOVERRIDES="mscoree,mshtml=;rasapi32=n"
    else
        cp "$work/wine-rasapi32.dll" "$system32/rasapi32.dll"
        export WINEDLLOVERRIDES="mscoree,mshtml=;rasapi32=b"
    fi
}

walkConnected() {
    echo "== walk 1: connected, Update, Next, Next, Update, Finish"
    useConnectionLibrary stand-in
    makeProgramFolder connected
    echo "old package" >"$folder/update.zip"
    startProgram

    local menu step1 step2 step3 box
    menu=$(waitWindow "Main screen") || { fail "the main screen did not show"; return 1; }
    echo "   main screen shown: $(xdotool getwindowname "$menu")"
    # The Update button has the focus when the main screen opens.
    pressUntil "$menu" space "Vantrel - Step 1" || { fail "Update did not open step 1"; return 1; }
    step1=$(waitWindow "Vantrel - Step 1")
    pressUntil "$step1" alt+n "Vantrel - Step 2" || { fail "Next did not open step 2"; return 1; }
    step2=$(waitWindow "Vantrel - Step 2")
    # Next is enabled once the bar is full and the connection established.
    pressUntil "$step2" alt+n "Vantrel - Step 3" || { fail "step 2 never offered Next"; return 1; }
    step3=$(waitWindow "Vantrel - Step 3")
    press "$step3" alt+u
    # Finish is enabled once the download is complete; it asks with a box.
    pressUntil "$step3" alt+f "Brockwend" || { fail "Finish never became available"; return 1; }
    box=$(waitWindow "Brockwend")
    press "$box" Return
    waitProgramEnd || { fail "the program did not end after Finish"; return 1; }

    cmp "$work/site/update.zip" "$folder/update.zip" || { fail "update.zip is not the served package"; return 1; }
    local stray
    stray=$(cd "$folder" && ls -A | grep -vxF -e vantrel.exe -e Update.exe -e update.zip -e started.txt || true)
    [[ -z $stray ]] || { fail "files left in the program folder: $stray"; return 1; }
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
    echo "   installer started from $(sed -n 3p "$report" | tr -d '\r'), working folder $(sed -n 2p "$report" | tr -d '\r')"
    echo "   update.zip holds the served package; the installer started minimized, without arguments"
}

walkNotConnected() {
    echo "== walk 2: no connection, Update, Next, the not-connected box"
    useConnectionLibrary system
    makeProgramFolder not-connected
    startProgram

    local menu step1 box
    menu=$(waitWindow "Main screen") || { fail "the main screen did not show"; return 1; }
    pressUntil "$menu" space "Vantrel - Step 1" || { fail "Update did not open step 1"; return 1; }
    step1=$(waitWindow "Vantrel - Step 1")
    pressUntil "$step1" alt+n "Vantrel - Step 2" || { fail "Next did not open step 2"; return 1; }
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
    kill "$program" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
    echo "   the not-connected box showed, step 3 was never offered"
}

# expect REPORT LINE WHAT VALUE: line LINE of the report holds exactly VALUE.
expect() {
    local got
    got=$(sed -n "$2p" "$1" | tr -d '\r')
    [[ $got == "$4" ]] || { fail "installer $3: expected '$4', got '$got'"; return 1; }
}

main "$@"
