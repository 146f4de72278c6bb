#pragma once

#include "platform/result.h"

#include <QString>

// Packs folder into a zip archive at target that depends on the folder's
// contents alone: entries (folders first in each folder's sorted order, then
// files) sorted by their paths' bytes, every time set to SOURCE_DATE_EPOCH
// (1980-01-01 without it), Unix modes kept, no extra fields, each file
// deflated on its own at the best compression, so that a file that did not
// change keeps its bytes in the archive. A failure when the folder holds a
// symbolic link or anything but files and folders.
vantrel::Result packFolder(const QString &folder, const QString &target);
