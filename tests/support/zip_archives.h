#pragma once

#include <QByteArray>
#include <QList>

namespace vantrel::test {

// Zip archives of stored entries, built byte by byte, for checks of an
// archive's structure.
struct ZipEntry
{
    QByteArray name;
    QByteArray data;
};

struct ZipLayout
{
    QByteArray stub;            // bytes before the archive, as a self-extractor's program
    bool countStub = true;      // offsets count from the file's first byte, stub included (zip -A)
    bool zip64 = false;         // a zip64 end record and locator before the end record
    QByteArray comment;         // the archive comment after the end record
    qint64 entryCountDelta = 0; // added to the entry count the end records give
    qint64 sizeDelta = 0;       // added to the directory size they give
};

QByteArray zipArchive(const QList<ZipEntry> &entries, const ZipLayout &layout = {});

// The position just past the end record of the archive stored as the last
// entry of outer: where a body cut off after that inner archive stops.
qsizetype endOfLastInnerArchive(const QByteArray &outer);

} // namespace vantrel::test
