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
# and for updates built from a kept package: delta-kept.zip and delta-new.zip,
# three stored entries of which the second differs in the middle, each with
# its block index (.delta, written here as docs/delta-index.md lays it out),
# and
#   delta-new.minisig                  delta-new.zip by the first key
#   delta-new-legacy.minisig           the same in the legacy form
#   delta-index.minisig                delta-new.zip.delta by the first key
#   delta-index-second-key.minisig     delta-new.zip.delta by the second key
#   delta-index-older.minisig          delta-new.zip.delta by the first key,
#                                      signed at 1700000000
#   delta-kept-index.minisig           delta-kept.zip.delta by the first key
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

python3 - <<'PY'
import hashlib, random, struct, zipfile

def package(name, version):
    def noise(seed, size):
        return random.Random(seed).randbytes(size)
    second = bytearray(noise(2, 96 * 1024))
    if version > 1:
        second[48 * 1024:48 * 1024 + 100] = noise(100 + version, 100)
    with zipfile.ZipFile(name, "w", zipfile.ZIP_STORED) as archive:
        for entry, data in (("a.bin", noise(1, 96 * 1024)), ("b.bin", bytes(second)), ("c.bin", noise(3, 96 * 1024))):
            archive.writestr(zipfile.ZipInfo(entry, (2024, 1, 1, 0, 0, 0)), data)

def index(name, block=4096):
    data = open(name, "rb").read()
    out = bytearray(b"VTDELTA\n")
    out += struct.pack("<IIQQ", 1, block, len(data), (len(data) + block - 1) // block)
    out += hashlib.blake2b(data).digest()
    for at in range(0, len(data), block):
        piece = data[at:at + block]
        weak = 0
        for byte in piece:
            weak = (weak * 0x9E3779B1 + byte + 1) & 0xFFFFFFFF
        out += struct.pack("<I", weak) + hashlib.blake2b(piece).digest()[:16]
    open(name + ".delta", "wb").write(out)

for name, version in (("delta-kept.zip", 1), ("delta-new.zip", 2)):
    package(name, version)
    index(name)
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
sign first delta-new.zip delta-new.minisig
sign first delta-new.zip delta-new-legacy.minisig -l
sign first delta-new.zip.delta delta-index.minisig
sign second delta-new.zip.delta delta-index-second-key.minisig
sign first delta-new.zip.delta delta-index-older.minisig -t "timestamp:1700000000	file:update.zip.delta	hashed"
sign first delta-kept.zip.delta delta-kept-index.minisig
