#!/usr/bin/env bash
# Builds and runs every test: the release build with its tests, the install
# rules, the Linux packages (the program's folder walked from its tarball,
# the developer package checked and the example host program built against
# it), an update from a kept package walked through the program, the demo
# run of tools/run.sh walked twice, the same tests under the
# address and undefined-behaviour sanitizers, the whole program built for
# Windows and tested under Wine (its Qt built once from Debian's source and
# cached) with its ZIP, the format check, and the benchmarks in their quick
# mode.
#
#   tools/test.sh              (VANTREL_JOBS=n: build and test with n jobs)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup-deps.sh build test windows bench
jobs=${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
export QT_QPA_PLATFORM=offscreen

# Each step prints its title; the next one first prints how long it took.
step_name=""
step_started=$SECONDS
step() {
    if [ -n "$step_name" ]; then
        printf '==== %s: %d s\n' "$step_name" "$((SECONDS - step_started))"
    fi
    step_name=$*
    step_started=$SECONDS
    printf '\n==== %s ====\n' "$*"
}

# Configures, builds and tests one preset, warnings treated as errors.
build_and_test() {
    cmake --preset "$1" -DVANTREL_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}

step "format"
tools/check-format.sh

step "release build and tests"
build_and_test default

step "install: the developer files and the program's folder"
tools/check-install.sh build/default

step "Linux packages: the program's folder walked from its tarball, the developer package and the example host program"
cpack --preset default >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
tests/portable/walk.sh "build/default/packages/vantrel-${version}-linux-x86_64.tar.gz"
tools/check-deb.sh "build/default/packages/libvantrel-dev_${version}_amd64.deb"

step "the program's update from its kept package, walked: only ranges of the new package fetched"
tests/run/kept_package_walk.sh build/default

step "the demo run, twice: each prints its own installer record"
tests/run/run_twice.sh

step "sanitizer build and tests"
build_and_test asan

step "Windows: the whole program built with mingw-w64, tested under Wine"
tools/windows.sh

step "benchmarks, quick mode"
bench/run.sh --quick

step "all tests passed"
printf '==== whole run: %d s\n' "$SECONDS"
