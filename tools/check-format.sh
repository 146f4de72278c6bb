#!/usr/bin/env bash
# Fails when a C++ file differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find app wizard platform tests tools bench examples -name '*.cpp' -o -name '*.h')
status=0
for file in $files; do
    if ! clang-format --dry-run --Werror "$file" 2>/dev/null; then
        echo "not formatted: $file (run: clang-format -i $file)"
        status=1
    fi
done
exit $status
