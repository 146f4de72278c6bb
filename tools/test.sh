#!/usr/bin/env bash
# Builds and runs every test: the release build with its tests, the same
# tests under the address and undefined-behaviour sanitizers, the Windows
# adapters under Wine, the example host program against an installed tree,
# the format check, and the benchmarks in their quick mode.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh build test windows bench
jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen

step() { printf '\n==== %s ====\n' "$*"; }

step "format"
tools/check-format.sh

step "release build and tests"
cmake --preset default -DVANTREL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

if [ -x tools/check-install.sh ]; then
    step "install and example host program"
    tools/check-install.sh build/default
fi

step "sanitizer build and tests"
cmake --preset asan -DVANTREL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

if [ -x tools/windows-adapters.sh ]; then
    step "Windows adapters under Wine"
    tools/windows-adapters.sh build/windows
fi

if [ -x bench/run.sh ]; then
    step "benchmarks, quick mode"
    bench/run.sh --quick
fi

step "all tests passed"
