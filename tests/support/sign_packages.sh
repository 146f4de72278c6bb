#!/usr/bin/env bash
# Makes the signed packages that the signature tests serve, into the folder
# given: a small zip package (update.zip), two fresh minisign key pairs
# (first.pub, second.pub) and these signatures of the package:
#   prehashed.minisig   by the first key, in the form minisign writes today
#   legacy.minisig      by the first key, in the legacy form (minisign -l)
#   other-key.minisig   by the second key
# The secret keys are removed before the script ends.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"

python3 - <<'PY'
import zipfile
with zipfile.ZipFile("update.zip", "w", zipfile.ZIP_DEFLATED) as package:
    package.writestr("Update.exe", b"MZ" + bytes(range(256)) * 257)
    package.writestr("readme.txt", "A signed package.\n")
PY

trap 'rm -f first.key second.key' EXIT
for key in first second; do
    minisign -G -f -W -p "$key.pub" -s "$key.key" </dev/null >/dev/null
done
comment="timestamp:1797900000	file:update.zip	hashed"
minisign -S -s first.key -m update.zip -x prehashed.minisig -t "$comment" </dev/null >/dev/null
minisign -S -l -s first.key -m update.zip -x legacy.minisig -t "timestamp:1797900000	file:update.zip" </dev/null >/dev/null
minisign -S -s second.key -m update.zip -x other-key.minisig -t "$comment" </dev/null >/dev/null
