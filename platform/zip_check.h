#pragma once

#include "platform/result.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace vantrel {

// Reads size bytes at offset of the file being checked; false when they
// cannot be read.
using ReadAt = std::function<bool(qint64 offset, char *data, qint64 size)>;

// Checks that a file of fileSize bytes is a whole zip archive: Done, or a
// Package failure ("empty package", "not a zip archive", "damaged package
// (bytes after its end)"), or, for a file that begins as an archive and
// lacks its end, the connection's ClosedEarly ("connection closed early"):
// the transfer cannot always tell such a body from a whole one.
//
// Whole means that the end-of-central-directory record closes the file and
// that the central directory it describes (through its zip64 record when
// there is one) lies exactly where the record says, counted from the first
// byte of the file, holding as many entries as it says, end to end. A
// self-extracting archive whose offsets count its stub passes; an archive
// cut off right after an archive stored inside it does not. An archive that
// would be whole without the bytes after its end record is damaged, when its
// end record lies in the part of the file that is read for it.
//
// Reads the last 64 KiB + 22 bytes of the file, where the end record has to
// be, and the central directory; nothing else.
Result checkZipArchive(qint64 fileSize, const ReadAt &readAt);

} // namespace vantrel
