# Making a new Wine prefix, and ending every process of one. Sourced by
# tools/windows.sh and tests/walk/walk.sh.

# startNewPrefix LOG [RUNNER...]: makes and starts a new prefix at
# $WINEPREFIX, with what Wine says in LOG. RUNNER (such as "ip netns exec
# NAME") starts the server and the services that wineboot starts, which live
# where it puts them and outlive the commands that start them; with their
# output detached they hold no pipe of ours open.
startNewPrefix() {
    local log=$1
    shift
    # A new prefix once failed to start here (exit 53, nothing else to see)
    # and started on the next try: try once more, and show what Wine said if
    # that fails too.
    startPrefix "$log" "$@" || {
        echo "   the Wine prefix did not start (exit $?); trying once more"
        "$@" wineserver -k </dev/null >/dev/null 2>&1 || true
        startPrefix "$log" "$@" || { cat "$log" >&2; return 1; }
    }
}

startPrefix() {
    local log=$1
    shift
    mkdir -p "$WINEPREFIX"
    "$@" wineserver -p </dev/null >"$log" 2>&1 && "$@" wineboot --init </dev/null >>"$log" 2>&1
}

# The processes that belong to a prefix, wherever they were started from.
prefixProcesses() {
    local pid
    for pid in /proc/[0-9]*; do
        if { tr '\0' '\n' <"$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$1"; then
            echo "${pid#/proc/} $({ tr '\0' ' ' <"$pid/cmdline"; } 2>/dev/null)"
        fi
    done
}

# stopPrefix PREFIX: ends every process of the prefix; fails, naming them,
# when some are still there five seconds later.
stopPrefix() {
    local left=""
    WINEPREFIX=$1 wineserver -k 2>/dev/null || true
    WINEPREFIX=$1 wineserver -w 2>/dev/null || true
    for _ in $(seq 50); do
        left=$(prefixProcesses "$1")
        [[ -z $left ]] && return 0
        sleep 0.1
    done
    echo "Wine processes of $1 left behind:" >&2
    echo "$left" >&2
    return 1
}
