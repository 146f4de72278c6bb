#!/usr/bin/env python3
"""Writes a small, real update package: a zip archive with a few files."""
import sys
import time
import zipfile

target = sys.argv[1]
with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as package:
    package.writestr("README.txt", "This package was served by the Vantrel demo update server.\n")
    package.writestr("version.txt", "1.01\n")
    package.writestr("bin/host-program.txt", "The new version of the host program would be here.\n")
print(f"Demo package: {target} ({time.strftime('%Y-%m-%d %H:%M:%S')})")
