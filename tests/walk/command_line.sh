#!/usr/bin/env bash
# The shipped vantrel.exe started as Explorer or a shortcut starts it, with
# no console and no standard output (Wine's start, through the shell), on an
# X server of its own (Xvfb): --help and --version show their text in a box
# titled "Vantrel", and a vantrel.ini that cannot be used stops the program
# with an error box that says why, before any window. Each box's text is read
# back as a user copies it (Ctrl+C, which a Windows message box answers) and
# each box is closed with OK; the exit status must be the program's.
#
#   tests/walk/command_line.sh PACKAGE_FOLDER
#
# PACKAGE_FOLDER is the unzipped package, which is copied first. Runs in the
# Wine prefix that WINEPREFIX names.
set -euo pipefail

main() {
    package=$(cd "$1" && pwd)
    repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    : "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix}"
    work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-command-line.XXXXXX")
    pids=()
    # shellcheck source=tests/support/background.sh
    source "$repo/tests/support/background.sh"
    trap stopBackground EXIT
    # shellcheck source=tests/support/xdotool.sh
    source "$repo/tests/support/xdotool.sh"

    cp -r "$package" "$work/program"
    startDisplay || return 1
    # Wine's desktop process keeps the display it started with.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true

    local failures=0
    boxSays --version 0 $'^Vantrel [0-9.]+ \\([0-9.]+\\)\n  host: [^\n]+ \\(built in\\)\n  scheme: [^\n]+ \\(built in\\)\n  trusted keys: [^\n]+ \\(built in\\)\n  settings file: Z:[^\n]*\\\\program\\\\vantrel\\.ini \\(none\\)$' \
        || failures=$((failures + 1))
    boxSays --help 0 $'^Usage: [^\n]*vantrel\\.exe \\[options\\]\n.*\n  -v, --version  Shows the version and the update settings in force\\.$' \
        || failures=$((failures + 1))
    printf '[update]\r\nhost = updates.example.com\r\nschema = https\r\n' >"$work/program/vantrel.ini"
    boxSays "" 1 $'^The update settings in Z:[^\n]*\\\\program\\\\vantrel\\.ini cannot be used: \\[update\\] has no key schema\\.\n\nThe program will now close\\.$' \
        || failures=$((failures + 1))
    ((failures == 0)) || { echo "command line: $failures of 3 failed" >&2; return 1; }
    echo "command line: --help, --version and a refused vantrel.ini each show their box without a console"
}

fail() {
    echo "command line: $*" >&2
    return 1
}

# Starts the program with the argument $1 (none when empty) and no console,
# waits for its box, reads the box's text, closes it, and checks that the
# text matches the extended regular expression $3 and the exit status is $2.
boxSays() {
    local argument=$1 status=$2 pattern=$3 box text ended
    (
        # Started through the shell, as Explorer starts a program: no
        # console, no standard handles.
        wine start /wait /unix "$work/program/vantrel.exe" ${argument:+"$argument"} >"$work/start.log" 2>&1
        echo $? >"$work/status"
    ) &
    local starter=$!
    pids+=($starter)
    rm -f "$work/status"
    box=$(waitWindow "Vantrel\$" 60) || { fail "${argument:-no argument}: no box showed"; visibleWindows >&2; return 1; }
    press "$box" ctrl+c
    sleep 0.5
    # A message box copies its title, text and buttons between dashed lines.
    text=$(timeout 10 xclip -o -selection clipboard 2>/dev/null | tr -d '\r' \
        | awk '/^-+$/ { part++; next } part == 2')
    press "$box" Return
    wait "$starter" || true
    ended=$(cat "$work/status" 2>/dev/null || echo none)
    [[ $text =~ $pattern ]] \
        || { fail "${argument:-no argument}: the box says"$'\n'"$text"$'\n'"which does not match"$'\n'"$pattern"; return 1; }
    [[ $ended == "$status" ]] || { fail "${argument:-no argument}: exit status $ended, not $status"; return 1; }
    [[ ! -s $work/start.log ]] || { fail "${argument:-no argument}: wrote where no console is: $(cat "$work/start.log")"; return 1; }
    echo "   ${argument:-a refused vantrel.ini}: a box titled Vantrel, exit status $ended"
}

main "$@"
