/*
 * Tests PackageWriter on real files in temporary folders. A writer is opened on a target name and
 * takes the bytes in pieces into a temporary file beside it; the target keeps its earlier state
 * until commit() puts the new file in its place. Dropping the writer, cancelling it or a failed
 * commit must leave the target as it was and no temporary file behind. On Linux release() must
 * come after commit() to let go of the replaced file. The last test leaves this process: a helper
 * downloads from a local server and is ended halfway, and the folder is inspected afterwards.
 */
#include "platform/package_writer.h"
#include "support/mini_http_server.h"
#include "support/packages.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace vantrel;
using namespace vantrel::test;

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot of the same name without the ending then runs once for each row, so the two names
// must stay in step. The values streamed into a row must follow the order and the types of its
// addColumn calls.
class tst_PackageWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fileHoldsTheBytesWhateverThePieces_data();
    void fileHoldsTheBytesWhateverThePieces();
    void commitReplacesAndDropLeavesTheTarget_data();
    void commitReplacesAndDropLeavesTheTarget();
    void modeOfTheWrittenFile_data();
    void modeOfTheWrittenFile();
    void failedReplaceLeavesNothingBehind();
    void replacedFileIsFreedByRelease();
    void leftoversOfItsOwnNamingAreRemoved_data();
    void leftoversOfItsOwnNamingAreRemoved();
    void noTemporaryFileOutlivesTheProcess_data();
    void noTemporaryFileOutlivesTheProcess();
};

namespace {

// Takes the list by value because QStringList::sort() works in place; the caller's list keeps its
// order.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

#ifdef Q_OS_LINUX
// Whether this process holds a descriptor of the file that was at path when
// status was taken, whatever its names are now.
bool holdsFile(const struct stat &status)
{
    // Entries here are links named after the open descriptors. stat() follows such a link to the
    // open file itself, so a file that no longer has a name is still found.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat held
        {};
        // Inode numbers are unique within one file system only, so the device is compared too. An
        // entry may be gone by now, such as the descriptor that listed this folder; stat() then
        // fails and the entry is passed over.
        if (::stat(QFile::encodeName(descriptors.filePath(entry)).constData(), &held) == 0
            && held.st_dev == status.st_dev && held.st_ino == status.st_ino) {
            return true;
        }
    }
    return false;
}
#endif

} // namespace

void tst_PackageWriter::initTestCase()
{
    // The helper process of the last test inherits this environment, so proxy settings of the
    // machine must not reach its download from the loopback server.
    clearProxyVariables();
}

void tst_PackageWriter::fileHoldsTheBytesWhateverThePieces_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("piece");
    // Sizes and pieces are chosen to meet at their edges: 33 bytes in pieces of 32 end with a
    // single byte, 65'537 in pieces of 4096 make 16 whole pieces and one byte, and with size 0 no
    // write happens at all.
    for (qsizetype size : {0, 1, 31, 32, 33, 1000, 65'537}) {
        for (qsizetype piece : {1, 7, 32, 4096}) {
            QTest::addRow("%lld bytes in pieces of %lld", qlonglong(size), qlonglong(piece)) << size << piece;
        }
    }
}

// The body arrives in whatever pieces the network gives; the file holds
// exactly its bytes, in order, whatever they are.
void tst_PackageWriter::fileHoldsTheBytesWhateverThePieces()
{
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, piece);
    // left() cuts the package to the row's size should it come out longer, so the smallest rows
    // hold a fragment or nothing. The writer takes such bytes all the same; it is not asked to
    // judge them.
    const QByteArray bytes = zipPackage(size).left(size);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("update.zip"));
    PackageWriter writer;
    QVERIFY(writer.open(target));
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        // The last piece is cut to what remains: 1000 bytes in pieces of 32 give 31 whole ones and
        // then 8 bytes.
        QVERIFY(writer.write(bytes.constData() + at, std::min(piece, bytes.size() - at)));
    }
    // The size is known before the commit and counts the bytes written, not the calls.
    QCOMPARE(writer.size(), qint64(size));
    const Result committed = writer.commit();
    QVERIFY2(committed, qPrintable(committed.errorString()));
    QCOMPARE(readFile(target), bytes);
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
    // The second argument differs from the one of the new package below, so that the two can be
    // told apart by content.
    const QByteArray old = zipPackage(50'000, 1);
    if (earlier) {
        writeFile(target, old);
    }
    const QByteArray package = zipPackage(3 << 20, 2);
    {
        // The inner block ends the writer's life before the folder is checked. For "destroy" that
        // is the whole ending, as no branch below handles it; for the others it shows that the
        // destructor does not undo or spoil what was done before.
        PackageWriter writer;
        const Result opened = writer.open(target);
        QVERIFY2(opened, qPrintable(opened.errorString()));
        // 3 MiB are 3'145'728 bytes: 31 pieces of 100'000 and a last one of 45'728.
        for (qsizetype at = 0; at < package.size(); at += 100'000) {
            QVERIFY(writer.write(package.constData() + at, std::min<qsizetype>(100'000, package.size() - at)));
        }
        // What the check reads back is what was written.
        QByteArray tail(22, Qt::Uninitialized);
        // These 22 bytes stop exactly at the end of what was written, the furthest a read may
        // reach. It is done before the commit, while the bytes are still in the temporary file.
        QVERIFY(writer.readAt(package.size() - 22, tail.data(), 22));
        QCOMPARE(tail, package.right(22));
        // One byte further on, the same length would pass the end by one. That has to fail as a
        // whole rather than give a short read.
        QVERIFY(!writer.readAt(package.size() - 21, tail.data(), 22));
        // Even with the whole package written, nothing may have appeared under the target's name
        // yet.
        QCOMPARE(QFileInfo::exists(target), earlier);
        if (end == QLatin1String("commit")) {
            const Result committed = writer.commit();
            QVERIFY2(committed, qPrintable(committed.errorString()));
        } else if (end == QLatin1String("abandon")) {
            writer.abandon();
        } else if (end == QLatin1String("cancel")) {
            writer.cancel();
            // A cancel that comes before the commit wins: the commit reports Cancelled and leaves
            // the target alone, and a later write gets the same answer.
            const Result committed = writer.commit();
            QCOMPARE(committed.kind(), Result::Kind::Cancelled);
            QCOMPARE(committed.errorString(), QStringLiteral("cancelled"));
            QCOMPARE(writer.write("x", 1).kind(), Result::Kind::Cancelled);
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
    // A new file gets 0666 less the umask: 0666 without 022 is 0644, without 002 it is 0664, and
    // without 077 it is 0600.
    QTest::newRow("new file, umask 022") << 022 << -1 << 0644;
    QTest::newRow("new file, umask 002") << 002 << -1 << 0664;
    QTest::newRow("new file, umask 077") << 077 << -1 << 0600;
    // A replaced file hands its mode on and the umask plays no part: 0644 stays 0644 under 077,
    // although a new file would get 0600 there.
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
        // The mode is set explicitly because the one writeFile leaves depends on the umask the
        // test was started with.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(earlierMode)), 0);
    }
    // The umask belongs to the whole process. Until it is restored, failures are carried in the
    // Result instead of checked, because a failing QVERIFY returns at once and would leave the
    // changed umask to the tests that follow.
    const mode_t before = ::umask(mode_t(umask));
    PackageWriter writer;
    Result written = writer.open(target);
    if (written) {
        written = writer.write("PK\x05\x06", 4);
    }
    if (written) {
        written = writer.commit();
    }
    ::umask(before);
    QVERIFY2(written, qPrintable(written.errorString()));
    struct stat status
    {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &status), 0);
    // The mask drops the file type from st_mode and keeps the permission bits along with setuid,
    // setgid and sticky.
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
    const Result committed = writer.commit();
    QCOMPARE(committed.kind(), Result::Kind::Write);
    QVERIFY(!committed.errorString().isEmpty());
    QCOMPARE(committed.file(), QStringLiteral("update.zip"));
    QVERIFY(QFileInfo(target).isDir());
    // The writer is still alive here, so the failed commit itself has removed the temporary file,
    // not the destructor.
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());

    PackageWriter intoFolder;
    // With the folder already in place, open() refuses it before a byte is written.
    const Result intoAFolder = intoFolder.open(target);
    QCOMPARE(intoAFolder.kind(), Result::Kind::Write);
    QCOMPARE(intoAFolder.errorString(), QStringLiteral("it is a folder, not a file"));
    QCOMPARE(intoAFolder.file(), QStringLiteral("update.zip"));
    PackageWriter nowhere;
    // The parent folder does not exist, and open() reports that instead of creating it.
    const Result intoNothing = nowhere.open(folder.filePath(QStringLiteral("gone/update.zip")));
    QCOMPARE(intoNothing.kind(), Result::Kind::Write);
    QVERIFY(!intoNothing.errorString().isEmpty());
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());
}

// The rename only changes names: the replaced file stays whole, held by the
// writer, until release() frees it.
void tst_PackageWriter::replacedFileIsFreedByRelease()
{
#ifndef Q_OS_LINUX
    QSKIP("the replaced file is held on Linux only; on Windows MoveFileExW replaces it");
#else
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("update.zip"));
    writeFile(target, zipPackage(200'000, 1));
    struct stat earlier
    {};
    // Device and inode are noted before the commit, since afterwards the path leads to the new
    // file.
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &earlier), 0);
    const QByteArray package = zipPackage(200'000, 2);
    PackageWriter writer;
    QVERIFY(writer.open(target) && writer.write(package.constData(), package.size()));
    const Result committed = writer.commit();
    QVERIFY2(committed, qPrintable(committed.errorString()));
    QCOMPARE(readFile(target), package);
    // The earlier file has lost its name by now, but an open descriptor keeps its data on the
    // disk.
    QVERIFY(holdsFile(earlier));
    writer.release();
    QVERIFY(!holdsFile(earlier));
    QCOMPARE(readFile(target), package);
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());
#endif
}

void tst_PackageWriter::leftoversOfItsOwnNamingAreRemoved_data()
{
    QTest::addColumn<bool>("bytes");
    QTest::newRow("before the first byte") << true;
    QTest::newRow("by a download that got no byte, once released") << false;
}

// What a crash or a kill left of an earlier download is removed by the next
// one; nothing else is, not even a file of the same naming that another
// writer still writes, nor a folder or a link of that name.
void tst_PackageWriter::leftoversOfItsOwnNamingAreRemoved()
{
    QFETCH(bool, bytes);
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QDir dir(folder.path());
    const QString target = dir.filePath(QStringLiteral("update.zip"));
    writeFile(target, "earlier");
    const QStringList leftovers{QStringLiteral("update.zip.0a1b2c.part"), QStringLiteral("update.zip.ffffff.part")};
    // Near misses of the pattern, which is the target's name, a dot, six lowercase hex digits and
    // ".part": capitals, five digits, seven digits, a "g", something before or after, and another
    // file's name. The target stays first in the list, because mid(1) below skips it: its content
    // is "earlier", not its own name.
    QStringList kept{QStringLiteral("update.zip"),
                     QStringLiteral("update.zip.ABCDEF.part"),
                     QStringLiteral("update.zip.0a1b2.part"),
                     QStringLiteral("update.zip.0a1b2c3.part"),
                     QStringLiteral("update.zip.0a1b2g.part"),
                     QStringLiteral("update.zip.0a1b2c.part.old"),
                     QStringLiteral(".update.zip.0a1b2c.part"),
                     QStringLiteral("update.zip.minisig.0a1b2c.part"),
                     QStringLiteral("other.zip.0a1b2c.part"),
                     QStringLiteral("notes.txt")};
    for (const QString &name : leftovers + kept.mid(1)) {
        writeFile(dir.filePath(name), name.toUtf8());
    }
    QVERIFY(dir.mkpath(QStringLiteral("update.zip.123456.part/inside")));
    kept << QStringLiteral("update.zip.123456.part");
#ifndef Q_OS_WIN
    // The link's target lies in another folder, so that following the link instead of looking at
    // its name would show there.
    writeFile(elsewhere.filePath(QStringLiteral("linked")), "linked");
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("linked")),
                        dir.filePath(QStringLiteral("update.zip.abcdef.part"))));
    kept << QStringLiteral("update.zip.abcdef.part");
#endif
    PackageWriter atWork;
    QVERIFY(atWork.open(target));
    // The leftovers are left out of the count, so it holds whether or not open() has removed them
    // already; what remains is the name of this writer's own file.
    const QStringList atWorkFile = strayFiles(dir, leftovers + kept);
    QCOMPARE(atWorkFile.size(), 1);

    {
        PackageWriter writer;
        QVERIFY(writer.open(target));
        if (bytes) {
            QVERIFY(writer.write("PK\x05\x06", 4));
            // Gone while the writer writes: only its own file is new.
            QCOMPARE(strayFiles(dir, kept + atWorkFile).size(), 1);
        } else {
            // Without a byte written, it is release() that must clear the leftovers.
            writer.release();
        }
    }
    // The empty list leaves no name out, so the whole content of the folder is compared,
    // update.zip included. Both sides are sorted because the order of a listing means nothing
    // here.
    QCOMPARE(sorted(strayFiles(dir, {})), sorted(kept + atWorkFile));
    for (const QString &name : kept.mid(1)) {
        const QFileInfo file(dir.filePath(name));
        // isFile() follows links, so the link needs its own test; its content is compared at its
        // target further down.
        if (file.isFile() && !file.isSymLink()) {
            QCOMPARE(readFile(file.filePath()), name.toUtf8());
        }
    }
#ifndef Q_OS_WIN
    QCOMPARE(readFile(elsewhere.filePath(QStringLiteral("linked"))), QByteArray("linked"));
#endif
    // The other writer's file is whole, and it still replaces update.zip.
    const QByteArray package = zipPackage(1000, 3);
    QVERIFY(atWork.write(package.constData(), package.size()));
    const Result committed = atWork.commit();
    QVERIFY2(committed, qPrintable(committed.errorString()));
    QCOMPARE(readFile(target), package);
}

void tst_PackageWriter::noTemporaryFileOutlivesTheProcess_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Finish during a second download") << "finish";
    QTest::newRow("main screen and step 3 closed during a download") << "close";
    QTest::newRow("SIGTERM during a download") << "wait";
}

// The process ends while a download writes its temporary file: by the real
// end of the process, or by a signal from outside, as at a logout.
void tst_PackageWriter::noTemporaryFileOutlivesTheProcess()
{
    QFETCH(QString, how);
#ifdef Q_OS_WIN
    if (how == QLatin1String("wait")) {
        QSKIP("no SIGTERM on Windows; there the session's end (WM_ENDSESSION) reaches only native windows, which "
              "the offscreen platform does not make");
    }
#endif
    MiniHttpServer server;
    // Part of the package, then nothing: the download is at work until the end.
    // The transfer writes in pieces of up to 1 MiB, so more than that comes
    // before the pause for the temporary file to hold bytes.
    server.setResponse("/update.zip",
                       MiniHttpServer::truncated(zipPackage(4 << 20), 3 << 19, MiniHttpServer::Then::Hold));
    QTemporaryDir folder;
    const QByteArray earlier = zipPackage(1000, 7);
    writeFile(folder.filePath(QStringLiteral("update.zip")), earlier);

    QProcess helper;
    // Standard error goes straight to the test's own output, so the text parsed below is standard
    // output alone.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.setProgram(QStringLiteral(VANTREL_HELPER_DIR "/vantrel_download_and_end"));
    helper.setArguments({folder.path(), QStringLiteral("127.0.0.1:%1").arg(server.port()), how});
    helper.start();
    QByteArray output;
    // Output may come in parts and is gathered on each turn of the wait. A helper that ends
    // without a line stops the wait too, and the check of the prefix then fails.
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += helper.readAllStandardOutput()).contains('\n') || helper.state() == QProcess::NotRunning, 30000);
    QVERIFY2(output.startsWith("temporary file: update.zip."), output.constData());
    // The prefix "temporary file: " is 16 characters long; the rest of the line is the name,
    // relative to the folder.
    const QString temporary = QString::fromUtf8(output.mid(16).trimmed());
    if (how == QLatin1String("wait")) {
        // Checked for "wait" alone: in the other rows the helper ends by itself and may have
        // removed the file already.
        QVERIFY(QFileInfo::exists(folder.filePath(temporary)));
        helper.terminate();
    }
    QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 30000);
    if (how == QLatin1String("wait")) {
        // QProcess reports CrashExit for a process that died of a signal. The helper must clean up
        // and still end by SIGTERM, not turn it into an ordinary exit.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
    }
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());
    QCOMPARE(readFile(folder.filePath(QStringLiteral("update.zip"))), earlier);
}

// No GUI application is needed in this process, as the windows of the "close" row belong to the
// helper.
QTEST_GUILESS_MAIN(tst_PackageWriter)
#include "tst_package_writer.moc"
