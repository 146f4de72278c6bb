# Walking a program's windows with the keyboard on an X server of its own
# (Xvfb), through xdotool. Sourced by tests/run/run_twice.sh and
# tests/walk/walk.sh, which keep their background processes in the array
# pids, their scratch files in the folder $work, and define fail().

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
