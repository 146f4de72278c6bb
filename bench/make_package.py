"""Writes a real zip archive holding one stored file of random bytes.
   make_package.py PATH SIZE_MIB"""

import os
import sys
import zipfile

path, size_mib = sys.argv[1], int(sys.argv[2])
chunk = 1 << 20
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
    entry = zipfile.ZipInfo("payload.bin")
    entry.file_size = size_mib * chunk
    with archive.open(entry, "w") as stream:
        for _ in range(size_mib):
            stream.write(os.urandom(chunk))
