// The publisher's side of smaller updates:
//   vantrel-publish index [--block-size BYTES] update.zip
//       writes update.zip.delta, the block index to publish beside the package
//   vantrel-publish plan OLD.zip update.zip.delta
//       prints what a program that keeps OLD.zip would fetch of the package
//   vantrel-publish pack FOLDER update.zip
//       packs a folder reproducibly: entries sorted, every time the one of
//       SOURCE_DATE_EPOCH, each file deflated on its own

#include "platform/byte_source.h"
#include "platform/delta_index.h"
#include "platform/delta_plan.h"
#include "platform/delta_scan.h"
#include "platform/package_writer.h"
#include "publish_pack.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdio>

namespace {

using namespace vantrel;

// Kept apart from the 1 that fail() returns, so a caller can tell a mistyped command from work
// that went wrong.
constexpr int usageStatus = 2;

int usage()
{
    std::fputs("usage: vantrel-publish index [--block-size BYTES] update.zip\n"
               "       vantrel-publish plan OLD.zip update.zip.delta\n"
               "       vantrel-publish pack FOLDER update.zip\n",
               stderr);
    return usageStatus;
}

// Prints the error and hands back exit status 1, so a command can report and leave in one
// statement: return fail(...).
int fail(const QString &what, const Result &result)
{
    std::fprintf(stderr, "vantrel-publish: %s: %s\n", qPrintable(what), qPrintable(result.errorString()));
    return 1;
}

// Opens the package at path; a message and false when it cannot be read.
bool openPackage(FileSource &source, const QString &path)
{
    // The answer has two layers: an error when opening failed, otherwise a bool that is false when
    // there is no such file. Both must be tested before the source is read.
    const ResultWith<bool> opened = source.open(path);
    if (!opened) {
        fail(path, opened);
        return false;
    }
    if (!*opened) {
        std::fprintf(stderr, "vantrel-publish: %s: no such file\n", qPrintable(path));
        return false;
    }
    return true;
}

// Reads the package, builds its block index in memory and writes the serialized form through
// PackageWriter.
int index(const QStringList &arguments)
{
    qint64 blockSize = DeltaIndex::defaultBlockSize;
    QStringList rest = arguments;
    // The option counts only in first place and with exactly three arguments. Anything else, such
    // as --block-size 4096 without a package, falls through to the count check below and prints
    // the usage.
    if (rest.size() == 3 && rest.first() == QLatin1String("--block-size")) {
        bool number = false;
        blockSize = rest.at(1).toLongLong(&number);
        if (!number || !isValidBlockSize(blockSize)) {
            std::fputs("vantrel-publish: the block size must be a power of two from 1024 to 1048576\n", stderr);
            return usageStatus;
        }
        // Drops the option and its value, leaving the package name alone in the list.
        rest = rest.mid(2);
    }
    if (rest.size() != 1) {
        return usage();
    }
    const QString package = rest.first();
    FileSource source;
    if (!openPackage(source, package)) {
        return 1;
    }
    const ResultWith<DeltaIndex> made = makeDeltaIndex(source, blockSize);
    if (!made) {
        return fail(package, made);
    }
    const QByteArray bytes = made->serialize();
    const QString target = package + QStringLiteral(".delta");
    PackageWriter writer;
    // Each step runs only if the one before succeeded, so written keeps the first error and a
    // failed write is never committed.
    Result written = writer.open(target);
    if (written) {
        written = writer.write(bytes.constData(), bytes.size());
    }
    if (written) {
        written = writer.commit();
    }
    if (!written) {
        return fail(target, written);
    }
    writer.release();
    // The last number is the size of the index itself, not of the package.
    std::printf("%s: %lld blocks of %lld bytes, %lld bytes\n", qPrintable(target), made->blockCount(), made->blockSize,
                qint64(bytes.size()));
    return 0;
}

// Works from the old package and the index alone: the scan looks for the index's blocks in the old
// file, and the plan turns what it found into pieces to copy or fetch.
int plan(const QStringList &arguments)
{
    if (arguments.size() != 2) {
        return usage();
    }
    const QString &oldPackage = arguments.at(0);
    const QString &indexPath = arguments.at(1);
    QFile indexFile(indexPath);
    if (!indexFile.open(QIODevice::ReadOnly)) {
        return fail(indexPath, Result(Result::Kind::Write, indexFile.errorString()));
    }
    const ResultWith<DeltaIndex> parsed = DeltaIndex::parse(indexFile.readAll());
    if (!parsed) {
        return fail(indexPath, parsed);
    }
    FileSource old;
    if (!openPackage(old, oldPackage)) {
        return 1;
    }
    // Nothing here interrupts a scan, so the flag stays false throughout.
    const std::atomic_bool never{false};
    const ResultWith<DeltaScan> scan = scanDelta(*parsed, old, never);
    if (!scan) {
        return fail(oldPackage, scan);
    }
    const DeltaPlan delta = planDelta(*parsed, *scan);
    const qint64 length = parsed->packageLength;
    std::printf("package: %lld bytes in %lld blocks of %lld bytes\n", length, parsed->blockCount(), parsed->blockSize);
    std::printf("found in %s: %lld of %lld blocks\n", qPrintable(oldPackage), scan->foundBlocks(),
                parsed->blockCount());
    // An empty package would divide by zero, so it shows 0.00 % and is not called a full download.
    std::printf("fetch: %lld bytes (%.2f %%) in %d requests%s\n", delta.fetchedBytes(),
                length > 0 ? 100.0 * double(delta.fetchedBytes()) / double(length) : 0.0, delta.requests(),
                delta.full() && length > 0 ? ", a full download" : "");
    std::printf("copy: %lld bytes\n", length - delta.fetchedBytes());
    for (const DeltaPiece &piece : delta.pieces) {
        if (piece.source == DeltaPiece::Source::Server) {
            // The end of a range is inclusive, hence the - 1: a piece of 1024 bytes at offset 4096
            // prints as bytes=4096-5119.
            std::printf("  bytes=%lld-%lld\n", piece.newOffset, piece.newOffset + piece.length - 1);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int at = 1; at < argc; ++at) {
        arguments << QString::fromLocal8Bit(argv[at]);
    }
    // takeFirst() below needs a list that is not empty.
    if (arguments.isEmpty()) {
        return usage();
    }
    // Removing the command leaves each handler to count just its own arguments.
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("index")) {
        return index(arguments);
    }
    if (command == QLatin1String("plan")) {
        return plan(arguments);
    }
    if (command == QLatin1String("pack")) {
        if (arguments.size() != 2) {
            return usage();
        }
        const Result packed = packFolder(arguments.at(0), arguments.at(1));
        return packed ? 0 : fail(arguments.at(1), packed);
    }
    return usage();
}
