# Walking a program's windows with the keyboard on an X server of its own
# (Xvfb), through xdotool. Sourced by the walks (tests/run/run_twice.sh,
# tests/walk/walk.sh and command_line.sh, tests/portable/walk.sh), which
# keep their background processes in the array pids, their scratch files in
# the folder $work, and define fail().

# Starts Xvfb on a free display and points DISPLAY at it. Programs started
# in another network namespace reach it too, through its socket in
# /tmp/.X11-unix; no TCP.
startDisplay() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.1
    done
    [[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; return 1; }
    export DISPLAY=":$(cat "$work/display")"
    # The program shows on that display, not on Qt's offscreen platform that
    # the test programs use.
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

# The titles of the windows on the screen, one a line, for a failure's
# report.
visibleWindows() {
    xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | sed 's/^/  /' || true
}

# Reports a walk's failure and fails: the message under the walk's name $1,
# the windows on the screen, and the last $3 lines of the program's log $2
# when there is one.
reportWalkFailure() {
    local name=$1 log=$2 lines=$3
    shift 3
    echo "$name: $*" >&2
    if [[ -n ${DISPLAY:-} ]]; then
        echo "$name: windows on the screen:" >&2
        visibleWindows >&2
    fi
    [[ -f $log ]] && sed 's/^/  program: /' "$log" | tail -n "$lines" >&2
    return 1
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

# Waits up to 30 seconds until no visible window's title starts with $1.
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

# Presses keys in a window until a window titled $3 shows, as a user presses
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

# On step 3, whose window is $1: Update, then Finish once the download has
# enabled it, and OK on the box that says the program will restart.
updateAndFinish() {
    local step3=$1 box
    press "$step3" alt+u
    # Finish is enabled once the download is complete; it asks with a box.
    pressUntil "$step3" alt+f "Brockwend" || { fail "Finish never became available"; return 1; }
    box=$(waitWindow "Brockwend")
    press "$box" Return
}

# The whole walk from the main screen, which may take up to $1 seconds to
# show (default 60): Update, Next, Next, then updateAndFinish.
walkUpdate() {
    local menu step1 step2 step3
    menu=$(waitWindow "Main screen" "${1:-60}") || { fail "the main screen did not show"; return 1; }
    pressUntil "$menu" space "Vantrel - Step 1" || { fail "Update did not open step 1"; return 1; }
    step1=$(waitWindow "Vantrel - Step 1")
    pressUntil "$step1" alt+n "Vantrel - Step 2" || { fail "Next did not open step 2"; return 1; }
    step2=$(waitWindow "Vantrel - Step 2")
    # Next is enabled once the bar is full and the connection established.
    pressUntil "$step2" alt+n "Vantrel - Step 3" || { fail "step 2 never offered Next"; return 1; }
    step3=$(waitWindow "Vantrel - Step 3")
    updateAndFinish "$step3"
}
