#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/scratch_file_system.h"
#include "support/step_three.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The failed state after a write fault in folder; the explanation names the
// file and the folder and, whole, the system's reason, which names the cause.
void verifyWriteFaultNamed(FrmUpdate3 &page, const QString &folder, const QString &cause)
{
    const QString text = explanation(page);
    const QString advice = QStringLiteral(". Click Update to try again.");
    QVERIFY2(text.endsWith(advice), qPrintable(text));
    // The reason follows the folder's path, which has no ": " of its own.
    const qsizetype from = text.indexOf(QStringLiteral(": ")) + 2;
    const QString reason = text.mid(from, text.size() - advice.size() - from);
    QVERIFY2(from > 1 && !reason.isEmpty() && !reason.contains(QChar(0x2026)), qPrintable(text));
    QVERIFY2(reason.contains(cause, Qt::CaseInsensitive), qPrintable(text));
    verifyWriteFailed(page, folder, reason);
    QVERIFY(page.Cancel.Enabled());
}

#ifndef Q_OS_WIN
// For a fault with a long path, a program folder nested inside root until
// its path runs to 140 characters; root itself otherwise.
QString deepFolder(const QString &root, const QString &fault)
{
    QString folder = root;
    if (fault.endsWith(QLatin1String("long path"))) {
        for (int depth = 1; folder.size() < 140; ++depth) {
            folder = QDir(folder).filePath(QStringLiteral("level-%1").arg(depth));
        }
        QDir().mkpath(folder);
    }
    return folder;
}
#endif

} // namespace

class tst_FileFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void writeFaults_data();
    void writeFaults();
    void symbolicLinks_data();
    void symbolicLinks();
    void diskFull_data();
    void diskFull();
    void programFolderThatCannotBeToldFailsTheDownload();
};

void tst_FileFaults::initTestCase()
{
    clearProxyVariables();
}

void tst_FileFaults::cleanup()
{
    verifyNoWindowLeft();
}

void tst_FileFaults::writeFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("update.zip is a folder") << "folder";
    QTest::newRow("program folder not writable") << "read-only";
    QTest::newRow("program folder not writable, with a long path") << "read-only, long path";
    QTest::newRow("program folder missing") << "missing";
}

// update.zip cannot be written: the page names the file, the folder and the
// system's whole reason, and nothing in the folder changes.
void tst_FileFaults::writeFaults()
{
    QFETCH(QString, fault);
    const QByteArray earlier = zipPackage(1000, 2);
    QTemporaryDir plain;
    std::optional<ScratchFileSystem> mount;
    QString folder = plain.path();
    QString cause; // empty: any whole reason
    QString kept;  // a file inside the folder named update.zip
    if (fault == QLatin1String("folder")) {
        QDir(folder).mkpath(QStringLiteral("update.zip/inside"));
        kept = QDir(folder).filePath(QStringLiteral("update.zip/inside/notes.txt"));
        writeFile(kept, "kept");
        cause = QStringLiteral("it is a folder, not a file");
    } else if (fault.startsWith(QLatin1String("read-only"))) {
#ifdef Q_OS_WIN
        QSKIP("on Windows a folder's read-only attribute does not keep files from being written into it");
#else
        if (::geteuid() == 0) {
            // Root writes into any folder whatever its permissions; a
            // read-only mount stops even root.
            mount.emplace("size=1m");
            if (!mount->mounted()) {
                QSKIP(qPrintable(QStringLiteral("running as root, and a read-only folder needs a read-only mount: %1")
                                     .arg(mount->problem())));
            }
            folder = deepFolder(mount->path(), fault);
            writeFile(QDir(folder).filePath(QStringLiteral("update.zip")), earlier);
            QVERIFY2(mount->makeReadOnly(), std::strerror(errno));
            cause = QStringLiteral("read-only file system");
        } else {
            folder = deepFolder(folder, fault);
            writeFile(QDir(folder).filePath(QStringLiteral("update.zip")), earlier);
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
            cause = QStringLiteral("permission denied");
        }
#endif
    } else {
        folder = QDir(folder).filePath(QStringLiteral("gone"));
    }
    StepThree test(quickRetries(), QString(), folder);

    test.update(zipPackage(5000));

    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    verifyWriteFaultNamed(test.page(), folder, cause);
    if (fault == QLatin1String("folder")) {
        QVERIFY(QFileInfo(test.zipPath()).isDir());
        QCOMPARE(readFile(kept), QByteArray("kept"));
    } else if (fault.startsWith(QLatin1String("read-only"))) {
        QCOMPARE(readFile(test.zipPath()), earlier);
    } else {
        QVERIFY(!QFileInfo::exists(folder));
    }
    QCOMPARE(strayFiles(QDir(fault == QLatin1String("missing") ? plain.path() : folder)), QStringList());
}

void tst_FileFaults::symbolicLinks_data()
{
    QTest::addColumn<QString>("pointsAt"); // "file", "folder" or "nothing"
    QTest::addColumn<bool>("downloads");
    QTest::newRow("link to a file, package arrives") << "file" << true;
    QTest::newRow("link to a folder, package arrives") << "folder" << true;
    QTest::newRow("dangling link, package arrives") << "nothing" << true;
    QTest::newRow("link to a file, download fails") << "file" << false;
}

// The link is replaced by the new file; whatever it points at is never written.
void tst_FileFaults::symbolicLinks()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a shell shortcut on Windows, not a symbolic link");
#endif
    QFETCH(QString, pointsAt);
    QFETCH(bool, downloads);
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    if (pointsAt == QLatin1String("file")) {
        writeFile(target, "do not touch");
    } else if (pointsAt == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(target));
    }
    StepThree test(quickRetries(), QString(), folder.path());
    QVERIFY(QFile::link(target, test.zipPath()));

    const QByteArray package = zipPackage(5000);
    if (downloads) {
        test.update(package);
    } else {
        test.server.setResponse("/update.zip", MiniHttpServer::status(404, "Not Found"));
        click(test.page().cmdupdate);
    }

    if (downloads) {
        verifyFinished(test.page());
        QVERIFY(!QFileInfo(test.zipPath()).isSymLink());
        QCOMPARE(readFile(test.zipPath()), package);
    } else {
        verifyFailed(test.page(), QStringLiteral("HTTP 404 Not Found"));
        QCOMPARE(QFileInfo(test.zipPath()).symLinkTarget(), target);
    }
    if (pointsAt == QLatin1String("file")) {
        QCOMPARE(readFile(target), QByteArray("do not touch"));
    } else if (pointsAt == QLatin1String("folder")) {
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
    QCOMPARE(strayFiles(QDir(folder.path())), QStringList());
    QCOMPARE(strayFiles(QDir(elsewhere.path()), {QStringLiteral("target")}), QStringList());
}

void tst_FileFaults::diskFull_data()
{
    QTest::addColumn<qsizetype>("earlierBytes");
    QTest::addColumn<qsizetype>("packageBytes");
    // The disk holds 1 MiB; -1: no earlier package. The disk is the one bound
    // on a package's size.
    QTest::newRow("package larger than the disk, no earlier package") << qsizetype(-1) << qsizetype(1'500'000);
    QTest::newRow("package larger than the disk") << qsizetype(100'000) << qsizetype(1'500'000);
    // The new package is written beside the earlier one before it replaces it.
    QTest::newRow("package fits the disk but not beside the earlier one") << qsizetype(600'000) << qsizetype(600'000);
}

void tst_FileFaults::diskFull()
{
    QFETCH(qsizetype, earlierBytes);
    QFETCH(qsizetype, packageBytes);
    ScratchFileSystem disk("size=1m");
    if (!disk.mounted()) {
        QSKIP(qPrintable(QStringLiteral("a full disk is shown on a small tmpfs: %1").arg(disk.problem())));
    }
    const QByteArray earlier = earlierBytes < 0 ? QByteArray() : zipPackage(earlierBytes, 3);
    if (earlierBytes >= 0) {
        writeFile(QDir(disk.path()).filePath(QStringLiteral("update.zip")), earlier);
    }
    StepThree test(quickRetries(), QString(), disk.path());
    if (earlierBytes >= 0) {
        QCOMPARE(readFile(test.zipPath()), earlier);
    }

    test.update(zipPackage(packageBytes, 4));

    verifyWriteFaultNamed(test.page(), disk.path(), QStringLiteral("no space left on device"));
    QCOMPARE(QFileInfo::exists(test.zipPath()), earlierBytes >= 0);
    if (earlierBytes >= 0) {
        QCOMPARE(readFile(test.zipPath()), earlier);
    }
    QCOMPARE(strayFiles(QDir(disk.path())), QStringList());

    // The space taken by the abandoned write is free again: a package that fits now arrives.
    const QByteArray fits = zipPackage(200'000, 5);
    test.server.setResponse("/update.zip", MiniHttpServer::ok(fits));
    click(test.page().cmdupdate);
    verifyFinished(test.page());
    QCOMPARE(readFile(test.zipPath()), fits);
    QCOMPARE(strayFiles(QDir(disk.path())), QStringList());
}

// Where the system cannot tell the program's path there is nowhere to put
// update.zip: the page says so, nothing is fetched, and the process goes on.
void tst_FileFaults::programFolderThatCannotBeToldFailsTheDownload()
{
    StepThree test;
    const QString reason = QStringLiteral("Cannot read the program's path: Access is denied.");
    test.set.fakes.programFolder.failure = reason;

    test.update(zipPackage(1000));

    verifyFailed(test.page(), reason);
    QCOMPARE(explanation(test.page()), QStringLiteral("update.zip could not be written: ") + reason
                                           + QStringLiteral(". Click Update to try again."));
    QCOMPARE(test.server.requestCount("/update.zip"), 0);
    QVERIFY(test.set.fakes.messageBoxes.failures.isEmpty());
    QVERIFY(!test.set->ended());

    test.set.fakes.programFolder.failure.clear();
    click(test.page().cmdupdate);
    verifyFinished(test.page());
}

QTEST_MAIN(tst_FileFaults)
#include "tst_file_faults.moc"
