#!/usr/bin/env bash
# Runs tools/run.sh twice, as a developer does, on an X server of its own
# (Xvfb), and walks the program each time with the keyboard: Update, Next,
# Next, Update, Finish, and OK on the box. Each run must print the record
# that its own demo installer wrote, the second one too, when the first
# run's record is already there.
#
#   tests/run/run_twice.sh
#
# tools/run.sh builds build/demo and serves on the default download host,
# which has to be free.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/xdotool.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../support/background.sh"

main() {
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-run.XXXXXX")
    pids=()
    trap stopBackground EXIT

    startDisplay || return 1
    local first second
    first=$(runAndWalk 1) || return 1
    second=$(runAndWalk 2) || return 1
    if [[ $second == "$first" ]]; then
        fail "the second run printed the first run's record again: $second"
        return 1
    fi
    echo "run twice: each run printed its own record"
}

fail() {
    echo "run twice: $*" >&2
    return 1
}

# Runs tools/run.sh once, walks the program to its end, and prints the
# record that the run printed.
runAndWalk() {
    local run=$1 log=$work/run-$1.log
    (cd "$repo" && exec tools/run.sh </dev/null >"$log" 2>&1) &
    local runner=$!
    pids+=($runner)

    # The first run builds the program.
    walkUpdate 900 || { fail "run $run: the walk stopped (above)"; tail -n 20 "$log" >&2; return 1; }
    wait "$runner" || { fail "run $run: tools/run.sh failed"; tail -n 20 "$log" >&2; return 1; }

    # What the run printed after "The demo installer ran:" is the record in
    # the log file now, which the installer of this run wrote: one line.
    local printed written
    printed=$(sed -n '/^The demo installer ran:$/,$p' "$log" | tail -n +2)
    written=$(cat "$repo/build/demo/update-installed.log" 2>/dev/null || true)
    [[ -n $printed ]] || { fail "run $run printed no record"; tail -n 5 "$log" >&2; return 1; }
    [[ $printed == "$written" && $(wc -l <<<"$printed") -eq 1 ]] \
        || { fail "run $run printed '$printed', its installer wrote '$written'"; return 1; }
    echo "   run $run printed: $printed" >&2
    echo "$printed"
}

main "$@"
