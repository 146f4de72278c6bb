#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace vantrel {

// Reads size bytes at offset of the file being checked; false when they
// cannot be read.
using ReadAt = std::function<bool(qint64 offset, char *data, qint64 size)>;

// Why a file is not a whole zip archive.
enum class ZipProblem {
    None,         // it is whole
    Empty,        // it has no bytes
    NotAnArchive, // it is not a zip archive at all
    CutOff,       // it begins as an archive and lacks its end
    TrailingBytes // a whole archive that other bytes follow
};

// The problem in the download page's words: "empty package", "not a zip
// archive", "connection closed early", "damaged package (bytes after its
// end)"; an empty text for None.
QString zipProblemText(ZipProblem problem);

// Checks a file of fileSize bytes. Whole means that the end-of-central-
// directory record closes the file and that the central directory it
// describes (through its zip64 record when there is one) lies exactly where
// the record says, counted from the first byte of the file, holding as many
// entries as it says, end to end. A self-extracting archive whose offsets
// count its stub passes; an archive cut off right after an archive stored
// inside it does not. An archive that would be whole without the bytes
// after its end record has TrailingBytes, when its end record lies in the
// part of the file that is read for it.
//
// Reads the last 64 KiB + 22 bytes of the file, where the end record has to
// be, and the central directory; nothing else.
ZipProblem zipArchiveProblem(qint64 fileSize, const ReadAt &readAt);

} // namespace vantrel
