#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/scratch_file_system.h"
#include "support/step_three.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::test;

Q_DECLARE_METATYPE(MiniHttpServer::Response)

class tst_Download : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void outcomes_data();
    void outcomes();
    void shorterPackageReplacesLongerFile();
    void failedRunAfterAGoodOneWritesNothing();
    void indicatorsMoveDuringTheTransfer();
    void clickDuringTransferChangesNothing();
    void cancelAnsweredNoLetsTheTransferGoOn();
    void cancelAnsweredYesEndsTheTransfer();
    void cancelBeforeAnyTransferDoesNothing();
    void closingStepThreeDuringTransferCancelsIt();
    void writeFailures_data();
    void writeFailures();
    void symbolicLinkIsReplacedNotFollowed();
};

void tst_Download::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(liveTopLevelForms(), 0);
}

void tst_Download::outcomes_data()
{
    QTest::addColumn<MiniHttpServer::Response>("response");
    QTest::addColumn<QString>("host");    // empty: the test server
    QTest::addColumn<bool>("earlier");    // an update.zip is already there
    QTest::addColumn<QString>("failure"); // empty: the package arrives
    QTest::addColumn<QByteArray>("disk"); // options of a small tmpfs as the program folder; empty: none

    const QByteArray package = zipPackage(100'000);
    const QByteArray html("<!DOCTYPE html><html><body>Welcome to our server</body></html>");
    struct Case
    {
        const char *name;
        MiniHttpServer::Response response;
        QString host;
        QString failure;
        QByteArray disk = {};
    };
    const Case cases[] = {
        {"good package", MiniHttpServer::ok(package), {}, {}},
        {"good package without length", MiniHttpServer::okWithoutLength(package), {}, {}},
        {"empty zip archive", MiniHttpServer::ok(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')), {}, {}},
        {"404", MiniHttpServer::status(404, "Not Found"), {}, "HTTP 404 Not Found"},
        {"500", MiniHttpServer::status(500, "Internal Server Error"), {}, "HTTP 500 Internal Server Error"},
        {"refused", {}, QStringLiteral("127.0.0.1:1"), "connection refused"},
        {"host not found", {}, QStringLiteral("no-such-host.invalid"), "host not found"},
        {"empty body", MiniHttpServer::ok({}), {}, "empty package"},
        {"html page", MiniHttpServer::ok(html), {}, "not a zip archive"},
        {"closed early", MiniHttpServer::truncated(package, 5000), {}, "connection closed early"},
        {"reset mid-body",
         MiniHttpServer::truncated(package, 5000, MiniHttpServer::Then::Reset),
         {},
         "connection closed early"},
        {"chunked cut off", MiniHttpServer::chunked(package, 4096, true), {}, "connection closed early"},
        {"archive without its end", MiniHttpServer::ok(package.left(5000)), {}, "connection closed early"},
        {"never answers", MiniHttpServer::silent(), {}, "timed out"},
        {"stalls mid-body", MiniHttpServer::truncated(package, 5000, MiniHttpServer::Then::Hold), {}, "timed out"},
        // The disk is the one bound on a package's size.
        {"larger than the disk",
         MiniHttpServer::ok(zipPackage(300'000)),
         {},
         "cannot write update.zip: No space left on device",
         "size=256k"},
    };
    for (const Case &c : cases) {
        for (bool earlier : {false, true}) {
            QTest::addRow("%s, %s", c.name, earlier ? "earlier package" : "no earlier package")
                << c.response << c.host << earlier << c.failure << c.disk;
        }
    }
}

void tst_Download::outcomes()
{
    QFETCH(MiniHttpServer::Response, response);
    QFETCH(QString, host);
    QFETCH(bool, earlier);
    QFETCH(QString, failure);
    QFETCH(QByteArray, disk);
    std::optional<ScratchFileSystem> scratch;
    if (!disk.isEmpty()) {
        scratch.emplace(disk);
        if (!scratch->mounted()) {
            QSKIP(qPrintable(QStringLiteral("a small disk is a tmpfs: %1").arg(scratch->problem())));
        }
    }
    InetSettings inet;
    inet.requestTimeout = 300ms;
    StepThree test(inet, host, scratch ? scratch->path() : QString());
    test.server.setResponse("/update.zip", response);
    const QByteArray earlierPackage = zipPackage(1000, 7);
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    test.update();

    if (failure.isEmpty()) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), response.body);
        QCOMPARE(test.page().package(), recordOf(response.body));
    } else {
        verifyFailed(test.page(), QStringLiteral("Download Failed: ") + failure);
        QCOMPARE(QFileInfo::exists(test.zipPath()), earlier);
        if (earlier) {
            QCOMPARE(readFile(test.zipPath()), earlierPackage);
        }
    }
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    QCOMPARE(test.page().Dw_Url,
             QStringLiteral("http://%1/update.zip")
                 .arg(host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(test.server.port()) : host));
}

void tst_Download::shorterPackageReplacesLongerFile()
{
    StepThree test;
    writeFile(test.zipPath(), zipPackage(50'000, 3));
    const QByteArray package = zipPackage(500, 4);
    test.server.setResponse("/update.zip", MiniHttpServer::ok(package));
    test.update();
    verifyFinished(test.page());
    QCOMPARE(readFile(test.zipPath()), package);
}

void tst_Download::failedRunAfterAGoodOneWritesNothing()
{
    StepThree test;
    const QByteArray first = zipPackage(2000, 5);
    test.server.setResponse("/update.zip", MiniHttpServer::ok(first));
    test.update();
    verifyFinished(test.page());

    // Walk the wizard again; this time the server has no package.
    QFile::remove(test.zipPath());
    test.server.setResponse("/update.zip", MiniHttpServer::status(404, "Not Found"));
    click(test.set->frmMenu, "Command1");
    click(test.set->frmUpdate, "Next");
    tickWhileEnabled(test.set->frmUpdate2, "UpdateTimer", 60);
    click(test.set->frmUpdate2, "NextButton");
    QVERIFY(test.page().cmdupdate.Enabled());
    test.update();

    QCOMPARE(test.page().Label3.Caption(), QStringLiteral("Download Failed: HTTP 404 Not Found"));
    // The earlier run left Finish enabled; the stale package is not written again.
    QVERIFY(test.page().cmdFin.Enabled());
    QVERIFY(!QFileInfo::exists(test.zipPath()));
    QCOMPARE(test.page().package(), recordOf(first));
}

void tst_Download::indicatorsMoveDuringTheTransfer()
{
    StepThree test;
    auto slow = MiniHttpServer::ok(zipPackage(6000));
    slow.pieceBytes = 100;
    slow.pieceInterval = 5ms;
    test.server.setResponse("/update.zip", slow);
    QList<float> barValues;
    QSet<short> positions;
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); },
        [&] {
            auto *watch = new QTimer(&test.page().widget());
            QObject::connect(watch, &QTimer::timeout, watch, [&] {
                if (test.page().Inet1.StillExecuting()) {
                    barValues << test.page().UpdateStatus.Value();
                    positions << test.page().lightPos();
                }
            });
            watch->start(20);
        });
    test.update();
    verifyFinished(test.page());
    QVERIFY(positions.size() >= 2);
    QVERIFY(QSet<float>(barValues.begin(), barValues.end()).size() >= 2);
}

void tst_Download::clickDuringTransferChangesNothing()
{
    StepThree test;
    auto slow = MiniHttpServer::ok(zipPackage(3000));
    slow.pieceBytes = 100;
    test.server.setResponse("/update.zip", slow);
    QString statusDuring;
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); },
        [&] {
            click(test.page(), "cmdupdate");
            statusDuring = test.page().Label3.Caption();
        });
    test.update();
    QCOMPARE(statusDuring, QStringLiteral("Please wait downloading update..."));
    verifyFinished(test.page());
    QCOMPARE(test.server.requestCount("/update.zip"), 1);
}

void tst_Download::cancelAnsweredNoLetsTheTransferGoOn()
{
    StepThree test;
    const QByteArray package = zipPackage(3000);
    auto slow = MiniHttpServer::ok(package);
    slow.pieceBytes = 200;
    test.server.setResponse("/update.zip", slow);
    test.set.fakes.messageBoxes.setNextAnswer(vbNo);
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); }, [&] { click(test.page(), "Cancel"); });
    test.update();
    QCOMPARE(test.set.fakes.messageBoxes.calls.size(), 1);
    const auto box = test.set.fakes.messageBoxes.calls.first();
    QCOMPARE(box.prompt, QStringLiteral("Are you sure you want to cancel the update..."));
    QCOMPARE(box.buttons, vbYesNo);
    QCOMPARE(box.title, QStringLiteral("Vantrel"));
    verifyFinished(test.page());
    QCOMPARE(readFile(test.zipPath()), package);
}

void tst_Download::cancelAnsweredYesEndsTheTransfer()
{
    StepThree test;
    const QByteArray earlier = zipPackage(100, 9);
    writeFile(test.zipPath(), earlier);
    auto slow = MiniHttpServer::ok(zipPackage(100'000));
    slow.pieceBytes = 100;
    test.server.setResponse("/update.zip", slow);
    test.set.fakes.messageBoxes.setNextAnswer(vbYes);
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); },
        [&] {
            test.set->frmMenu.widget().close();
            click(test.page(), "Cancel");
        });
    test.update();
    QVERIFY(test.set->frmMenu.isShown());
    QVERIFY(!test.page().isShown());
    verifyFailed(test.page(), QStringLiteral("Download Cancelled"));
    QCOMPARE(readFile(test.zipPath()), earlier);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

void tst_Download::cancelBeforeAnyTransferDoesNothing()
{
    StepThree test;
    click(test.page(), "Cancel");
    QVERIFY(test.set.fakes.messageBoxes.calls.isEmpty());
    QVERIFY(test.page().isShown());
    QVERIFY(test.page().Cancel.Enabled());
}

void tst_Download::closingStepThreeDuringTransferCancelsIt()
{
    StepThree test;
    auto slow = MiniHttpServer::ok(zipPackage(100'000));
    slow.pieceBytes = 100;
    test.server.setResponse("/update.zip", slow);
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); }, [&] { test.page().widget().close(); });
    test.update();
    QVERIFY(test.set.fakes.messageBoxes.failures.isEmpty());
    QVERIFY(test.page().exists());
    QVERIFY(!test.page().isShown());
    QCOMPARE(test.page().Label3.Caption(), QStringLiteral("Download Cancelled"));
    QVERIFY(!QFileInfo::exists(test.zipPath()));
}

void tst_Download::writeFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("update.zip is a folder") << "folder";
    QTest::newRow("program folder not writable") << "read-only";
    QTest::newRow("program folder missing") << "missing";
}

void tst_Download::writeFailures()
{
    QFETCH(QString, fault);
    StepThree test;
    test.server.setResponse("/update.zip", MiniHttpServer::ok(zipPackage(1000)));
    const QByteArray earlier = zipPackage(10, 2);
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir(test.folder).mkdir(QStringLiteral("update.zip")));
    } else if (fault == QLatin1String("read-only")) {
#ifdef Q_OS_WIN
        QSKIP("on Windows a folder's read-only attribute does not keep files from being written into it");
#else
        writeFile(test.zipPath(), earlier);
        QFile::setPermissions(test.folder, QFile::ReadOwner | QFile::ExeOwner);
        if (QFileInfo(test.folder).isWritable() && ::geteuid() == 0) {
            // Root writes anywhere; the read-only folder cannot be shown here.
            QFile::setPermissions(test.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("running as root: a read-only folder is still writable");
        }
#endif
    } else {
        test.set.fakes.programFolder.folder = QDir(test.folder).filePath(QStringLiteral("gone"));
    }
    test.update();
    QFile::setPermissions(test.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(test.page().Label3.Caption().startsWith(QLatin1String("Download Failed: cannot write update.zip: ")),
             qPrintable(test.page().Label3.Caption()));
    QVERIFY(test.page().Label3.Caption().size() > QStringLiteral("Download Failed: cannot write update.zip: ").size());
    verifyFailed(test.page(), test.page().Label3.Caption());
    if (fault == QLatin1String("folder")) {
        QVERIFY(QFileInfo(test.zipPath()).isDir());
    } else if (fault == QLatin1String("read-only")) {
        QCOMPARE(readFile(test.zipPath()), earlier);
    }
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

void tst_Download::symbolicLinkIsReplacedNotFollowed()
{
    StepThree test;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    writeFile(target, "do not touch");
    QVERIFY(QFile::link(target, test.zipPath()));
    const QByteArray package = zipPackage(1000);
    test.server.setResponse("/update.zip", MiniHttpServer::ok(package));
    test.update();
    verifyFinished(test.page());
    QVERIFY(!QFileInfo(test.zipPath()).isSymLink());
    QCOMPARE(readFile(test.zipPath()), package);
    QCOMPARE(readFile(target), QByteArray("do not touch"));
}

QTEST_MAIN(tst_Download)
#include "tst_download.moc"
