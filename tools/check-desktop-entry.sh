#!/usr/bin/env bash
# Checks what a desktop sees of the program installed under a prefix: the
# desktop entry (its lines, and desktop-file-validate's verdict) and the
# 16 and 32 pixel icons of the hicolor theme.
#   tools/check-desktop-entry.sh <prefix>      (such as /usr of a package)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: tools/check-desktop-entry.sh <prefix>" >&2; exit 2; }
prefix=$1

status=0
for size in 16 32; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/vantrel.png
    if [ ! -f "$png" ]; then
        echo "check-desktop-entry: missing ${size}x${size}/apps/vantrel.png" >&2
        status=1
        continue
    fi
    # Bytes 16 to 23 of a PNG are its width and height, big-endian.
    dimensions=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
    if [ "$(head -c8 "$png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ] \
        || [ "$dimensions" != "0 0 0 $size 0 0 0 $size" ]; then
        echo "check-desktop-entry: ${size}x${size}/apps/vantrel.png is not a $size x $size PNG" >&2
        status=1
    fi
done

desktop=$prefix/share/applications/vantrel.desktop
if [ ! -f "$desktop" ]; then
    echo "check-desktop-entry: missing share/applications/vantrel.desktop" >&2
    exit 1
fi
for line in Type=Application Name=Vantrel Exec=vantrel Icon=vantrel Categories=Utility\;; do
    grep -qx "$line" "$desktop" || { echo "check-desktop-entry: vantrel.desktop lacks $line" >&2; status=1; }
done
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || status=1
else
    echo "check-desktop-entry: desktop-file-validate not found (Debian: desktop-file-utils); entry not validated"
fi
exit $status
