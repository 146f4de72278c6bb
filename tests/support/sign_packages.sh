#!/usr/bin/env bash
# Makes the signed packages that the signature tests serve, into the folder
# given: two small zip packages (update.zip, older.zip), three fresh minisign
# key pairs (first.pub, second.pub, third.pub) and these signatures:
#   prehashed.minisig         update.zip by the first key, with minisign's own
#                             trusted comment (signed now)
#   legacy.minisig            the same in the legacy form (minisign -l)
#   other-key.minisig         update.zip by the second key
#   third-key.minisig         update.zip by the third key
#   newer.minisig             update.zip by the first key, signed at 1700000100
#   older.minisig             older.zip by the first key, signed at 1700000000
#   older-second-key.minisig  older.zip by the second key, signed at 1700000000
#   newest-second-key.minisig update.zip by the second key, signed at 1700000200
#   no-timestamp.minisig      older.zip by the first key, with a trusted comment
#                             of the publisher's own that gives no timestamp
# The secret keys are removed before the script ends.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"

python3 - <<'PY'
import zipfile
for name, seed in (("update.zip", 0), ("older.zip", 7)):
    with zipfile.ZipFile(name, "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("Update.exe", b"MZ" + bytes((i + seed) % 256 for i in range(256)) * 257)
        package.writestr("readme.txt", f"A signed package ({name}).\n")
PY

trap 'rm -f first.key second.key third.key' EXIT
for key in first second third; do
    minisign -G -f -W -p "$key.pub" -s "$key.key" </dev/null >/dev/null
done
sign() { # key package signature [minisign options]
    local key=$1 package=$2 signature=$3
    shift 3
    minisign -S -s "$key.key" -m "$package" -x "$signature" "$@" </dev/null >/dev/null
}
sign first update.zip prehashed.minisig
sign first update.zip legacy.minisig -l
sign second update.zip other-key.minisig
sign third update.zip third-key.minisig
sign first update.zip newer.minisig -t "timestamp:1700000100	file:update.zip	hashed"
sign first older.zip older.minisig -t "timestamp:1700000000	file:older.zip	hashed"
sign second older.zip older-second-key.minisig -t "timestamp:1700000000	file:older.zip	hashed"
sign second update.zip newest-second-key.minisig -t "timestamp:1700000200	file:update.zip	hashed"
sign first older.zip no-timestamp.minisig -t "Vantrel package, release 1"
