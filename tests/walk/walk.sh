#!/usr/bin/env bash
# Walks the shipped vantrel.exe under Wine on an X server (Xvfb) as a user
# does, with the keyboard: the main screen's Update, Next, Next, Update
# against a loopback HTTP server, Finish, and OK on the box. Then checks that
# update.zip holds the served package byte for byte and that the stand-in
# installer was started from the program's folder, with no arguments and
# minimized. A second walk without the stand-in Remote Access library
# (Wine's own reports no connection) ends at the not-connected box.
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
# Runs in the Wine prefix that WINEPREFIX names; tools/windows.sh makes a
# fresh one.
set -euo pipefail

main() {
    build=$(cd "$1" && pwd)
    package=$(cd "$2" && pwd)
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    : "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
    host=$(sed -n 's/^VANTREL_UPDATE_HOST:STRING=//p' "$build/CMakeCache.txt")
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-walk.XXXXXX")
    pids=()
    trap cleanup EXIT

    checkImports || return 1
    startDisplay
    startServer
    failures=0
    walkConnected || failures=$((failures + 1))
    walkNotConnected || failures=$((failures + 1))
    checkPlugins || failures=$((failures + 1))
    if ((failures)); then
        echo "walk: $failures of 3 failed (the two walks, the plugins)" >&2
        return 1
    fi
    echo "walk: both walks passed, and the package holds the plugins the program loads"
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

# Qt's record of the libraries it loads goes to the program's log: one line
# "<path>" loaded library each.
startProgram() {
    (cd "$folder" && WINEQT_LOGGING_RULES="qt.core.library.debug=true" WINEQT_FORCE_STDERR_LOGGING=1 \
        exec wine "$folder/vantrel.exe" >"$log" 2>&1) &
    program=$!
    pids+=($program)
}

# The plugins that a program's log says were loaded, as <type>/<file>, sorted.
loadedPlugins() {
    sed -n 's|.*/\([^/]*/[^/]*\.dll\)" loaded library.*|\1|p' "$1" | tr '[:upper:]' '[:lower:]' | sort -u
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
    useConnectionLibrary stand-in
    (cd "$folder" && WINEQT_PLUGIN_PATH="Z:$qt/plugins" WINEQT_LOGGING_RULES="qt.core.library.debug=true" \
        WINEQT_FORCE_STDERR_LOGGING=1 exec wine "$folder/vantrel.exe" >"$log" 2>&1) &
    program=$!
    pids+=($program)
    waitWindow "Main screen" >/dev/null || { fail "the program did not start with Qt's own plugin folder"; return 1; }
    kill "$program" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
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
