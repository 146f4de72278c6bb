#include "platform/package_writer.h"
#include "support/packages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace vantrel;
using namespace vantrel::test;

class tst_PackageWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordIsTheSameWhateverThePieces_data();
    void recordIsTheSameWhateverThePieces();
    void commitReplacesAndDropLeavesTheTarget_data();
    void commitReplacesAndDropLeavesTheTarget();
    void modeOfTheWrittenFile_data();
    void modeOfTheWrittenFile();
    void failedReplaceLeavesNothingBehind();
};

void tst_PackageWriter::recordIsTheSameWhateverThePieces_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("piece");
    for (qsizetype size : {0, 1, 31, 32, 33, 1000, 65'537}) {
        for (qsizetype piece : {1, 7, 32, 4096}) {
            QTest::addRow("%lld bytes in pieces of %lld", qlonglong(size), qlonglong(piece)) << size << piece;
        }
    }
}

// The writer sums the body as it arrives, in whatever pieces the network
// gives; the record must not depend on them, and must tell packages apart.
void tst_PackageWriter::recordIsTheSameWhateverThePieces()
{
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, piece);
    const QByteArray bytes = zipPackage(size).left(size);
    PackageChecksum checksum;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        checksum.add(bytes.constData() + at, std::min(piece, bytes.size() - at));
    }
    QCOMPARE(checksum.record(), recordOf(bytes));
    QCOMPARE(checksum.record().size, qint64(size));
    if (size > 0) {
        QByteArray changed = bytes;
        changed[size / 2] = char(changed[size / 2] ^ 1);
        QVERIFY(recordOf(changed) != recordOf(bytes));
        QVERIFY(recordOf(bytes + '\0') != recordOf(bytes));
    }
}

void tst_PackageWriter::commitReplacesAndDropLeavesTheTarget_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("end"); // "commit", "abandon", "destroy", "cancel"
    for (bool earlier : {false, true}) {
        for (const char *end : {"commit", "abandon", "destroy", "cancel"}) {
            QTest::addRow("%s, %s", end, earlier ? "earlier file" : "no earlier file") << earlier << QString(end);
        }
    }
}

void tst_PackageWriter::commitReplacesAndDropLeavesTheTarget()
{
    QFETCH(bool, earlier);
    QFETCH(QString, end);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("update.zip"));
    const QByteArray old = zipPackage(50'000, 1);
    if (earlier) {
        writeFile(target, old);
    }
    const QByteArray package = zipPackage(3 << 20, 2);
    {
        PackageWriter writer;
        QVERIFY2(writer.open(target), qPrintable(writer.errorString()));
        for (qsizetype at = 0; at < package.size(); at += 100'000) {
            QVERIFY(writer.write(package.constData() + at, std::min<qsizetype>(100'000, package.size() - at)));
        }
        // What the check reads back is what was written.
        QByteArray tail(22, Qt::Uninitialized);
        QVERIFY(writer.readAt(package.size() - 22, tail.data(), 22));
        QCOMPARE(tail, package.right(22));
        QVERIFY(!writer.readAt(package.size() - 21, tail.data(), 22));
        QCOMPARE(QFileInfo::exists(target), earlier);
        if (end == QLatin1String("commit")) {
            QVERIFY2(writer.commit(), qPrintable(writer.errorString()));
            QCOMPARE(writer.record(), recordOf(package));
        } else if (end == QLatin1String("abandon")) {
            writer.abandon();
        } else if (end == QLatin1String("cancel")) {
            writer.cancel();
            QVERIFY(!writer.commit());
            QCOMPARE(writer.errorString(), QStringLiteral("cancelled"));
            QVERIFY(!writer.write("x", 1));
        }
    }
    if (end == QLatin1String("commit")) {
        QCOMPARE(readFile(target), package);
    } else {
        QCOMPARE(QFileInfo::exists(target), earlier);
        if (earlier) {
            QCOMPARE(readFile(target), old);
        }
    }
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());
}

void tst_PackageWriter::modeOfTheWrittenFile_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("earlierMode"); // -1: no earlier file
    QTest::addColumn<int>("expected");
    QTest::newRow("new file, umask 022") << 022 << -1 << 0644;
    QTest::newRow("new file, umask 002") << 002 << -1 << 0664;
    QTest::newRow("new file, umask 077") << 077 << -1 << 0600;
    QTest::newRow("replaced 0644 file, umask 077") << 077 << 0644 << 0644;
    QTest::newRow("replaced 0600 file, umask 022") << 022 << 0600 << 0600;
    QTest::newRow("replaced 0755 file, umask 022") << 022 << 0755 << 0755;
}

// update.zip gets what a plain write would give it, so that an installer
// running as another user can read it.
void tst_PackageWriter::modeOfTheWrittenFile()
{
#ifdef Q_OS_WIN
    QSKIP("file modes are POSIX");
#else
    QFETCH(int, umask);
    QFETCH(int, earlierMode);
    QFETCH(int, expected);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("update.zip"));
    if (earlierMode >= 0) {
        writeFile(target, "old");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(earlierMode)), 0);
    }
    const mode_t before = ::umask(mode_t(umask));
    PackageWriter writer;
    const bool written = writer.open(target) && writer.write("PK\x05\x06", 4) && writer.commit();
    ::umask(before);
    QVERIFY2(written, qPrintable(writer.errorString()));
    struct stat status
    {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
    QCOMPARE(int(status.st_mode & 07777), expected);
#endif
}

void tst_PackageWriter::failedReplaceLeavesNothingBehind()
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("update.zip"));
    PackageWriter writer;
    QVERIFY(writer.open(target));
    QVERIFY(writer.write("PK\x05\x06", 4));
    // A folder appears under the name before the replace.
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("update.zip/inside")));
    QVERIFY(!writer.commit());
    QVERIFY(!writer.errorString().isEmpty());
    QVERIFY(QFileInfo(target).isDir());
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());

    PackageWriter intoFolder;
    QVERIFY(!intoFolder.open(target));
    QCOMPARE(intoFolder.errorString(), QStringLiteral("update.zip is a folder, not a file"));
    PackageWriter nowhere;
    QVERIFY(!nowhere.open(folder.filePath(QStringLiteral("gone/update.zip"))));
    QVERIFY(!nowhere.errorString().isEmpty());
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());
}

QTEST_GUILESS_MAIN(tst_PackageWriter)
#include "tst_package_writer.moc"
