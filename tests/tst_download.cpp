/*
 * Runs step three of the wizard against a local HTTP server and checks what the page says, what
 * update.zip holds afterwards and which temporary files are left beside it. Data-driven tests take
 * their rows from the slot of the same name ending in _data. A test prepares the server's answer,
 * the box answers and whatever should happen during the transfer first, then calls update() and
 * looks at the outcome. Later tests measure the failure texts in the page's real label. On Linux,
 * wrappers around three C library calls also note which thread gives a file's blocks back; they
 * share their state with the test through one global.
 */
#include "platform/reasons.h"
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/step_three.h"
#include "support/zip_archives.h"
#include "wizard/failure_text.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <functional>

#ifdef Q_OS_LINUX
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::test;

#ifdef Q_OS_LINUX
// This test program is linked with --wrap for close, unlink and rename: the
// program's own calls of them come through here, which sees the one that
// frees a watched file (drops its last name and its last descriptor), and on
// which thread. The watched file is the one update.zip was when watching
// began, or any temporary file of a download ("update.zip.*.part"). A freeing off the
// user-interface thread that must wait for the page to show its outcome
// waits for it here, so that the order shows whatever the timing.
extern "C" int __real_close(int descriptor);
// The linker binds the __real_ names to the C library's functions. A wrapper that called the plain
// name would arrive at itself again.
extern "C" int __real_unlink(const char *path);
extern "C" int __real_rename(const char *from, const char *to);

namespace {

// One global instance links the test slot to the wrappers, which can run on the transfer thread.
// The slot fills in the plain fields while watching is off, and the wrappers read them once it is
// on.
struct Freeing
{
    // Guards seen, which is appended to on whichever thread frees the file and read by the test.
    std::mutex lock;
    // Set last when a row is prepared: a thread that sees it true also sees the plain fields
    // written before it.
    std::atomic_bool watching{false};
    // An inode number is unique only within one device, so the two are compared together.
    dev_t device = 0;
    ino_t inode = 0; // 0: the temporary files instead
    std::thread::id uiThread;
    // True for the replaced package, whose freeing has to come after the outcome is on the page;
    // false for temporary files, where record() neither waits nor mentions the page.
    bool mustFollowThePage = false;
    // Set by a timer on the user-interface thread and polled by the transfer thread in record().
    std::atomic_bool pageShown{false};
    QStringList seen; // how it was freed: the call, the thread, the page
} freeing;

// A replaced update.zip is recognised by device and inode, because by then its name belongs to the
// new file. Temporary files are recognised by name, as their inodes are not known in advance.
bool isWatched(const QByteArray &path, const struct stat &status)
{
    if (freeing.inode != 0) {
        return status.st_ino == freeing.inode && status.st_dev == freeing.device;
    }
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path as the name.
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    return name.startsWith("update.zip.") && name.endsWith(".part");
}

// Whether a descriptor other than except holds file.
bool heldElsewhere(const struct stat &file, int except)
{
    // Each entry here is a link to an open file, and stat follows it to that file even when the
    // file's name is already gone.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed to list links whose target no longer exists as a path, which is how a
    // deleted but open file appears.
    for (const QString &entry : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat held
        {};
        // Passing -1 as except leaves no descriptor out, since entries are numbered from 0. An
        // entry that has been closed since the listing, such as the listing's own descriptor,
        // fails stat and is skipped.
        if (entry.toInt() != except && ::stat(QFile::encodeName(descriptors.filePath(entry)).constData(), &held) == 0
            && held.st_ino == file.st_ino && held.st_dev == file.st_dev) {
            return true;
        }
    }
    return false;
}

// Adds one line about a freeing that is about to happen. It runs before the real call, so a wait
// in here holds back the freeing itself.
void record(const char *call)
{
    const bool onUiThread = std::this_thread::get_id() == freeing.uiThread;
    // The user-interface thread must not wait: it is the one that shows the page and sets
    // pageShown, so the wait could not be met.
    if (!onUiThread && freeing.mustFollowThePage) {
        // Gives up after 10,000 sleeps of 1 ms, at least 10 seconds. The text then says "page not
        // shown yet" and the row fails instead of hanging.
        for (int waited = 0; !freeing.pageShown && waited < 10'000; ++waited) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // Builds the text that the rows compare with, for example "close on the transfer thread, page
    // shown".
    QString what
        = QStringLiteral("%1 on the %2 thread").arg(QLatin1String(call), onUiThread ? "user-interface" : "transfer");
    if (freeing.mustFollowThePage) {
        what += freeing.pageShown ? QStringLiteral(", page shown") : QStringLiteral(", page not shown yet");
    }
    const std::lock_guard<std::mutex> locked(freeing.lock);
    freeing.seen << what;
}

// Tells whether removing path's name would free a watched file: it has one name left and no
// descriptor of this process holds it. lstat is used because unlink and rename act on a link
// itself, not on its target. The costly walk through the descriptors comes last, after the cheap
// tests.
bool lastName(const char *path)
{
    struct stat status
    {};
    return freeing.watching && ::lstat(path, &status) == 0 && isWatched(path, status) && status.st_nlink == 1
           && !heldElsewhere(status, -1);
}

} // namespace

// Closing frees a file when its last name is gone and no other descriptor holds it. All of this is
// looked up before the real close, since afterwards the descriptor no longer leads to the file.
extern "C" int __wrap_close(int descriptor)
{
    if (freeing.watching) {
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        // readlink writes no terminating zero and returns -1 on failure, so the length is passed
        // explicitly and raised to at least 0. An empty path then fails the test for the suffix
        // below.
        const QByteArray path = QByteArray(target, std::max<ssize_t>(length, 0));
        struct stat status
        {};
        // Linux adds " (deleted)" to the target of a descriptor whose name has been removed. The
        // suffix has 10 characters, and chopping them gives back the path that isWatched needs. A
        // link count of 0 rules out a file that lives on under another hard link.
        if (path.endsWith(" (deleted)") && ::stat(link.constData(), &status) == 0 && isWatched(path.chopped(10), status)
            && status.st_nlink == 0 && !heldElsewhere(status, descriptor)) {
            record("close");
        }
    }
    return __real_close(descriptor);
}

extern "C" int __wrap_unlink(const char *path)
{
    // Asked before the real call, because afterwards lstat would no longer find the name.
    if (lastName(path)) {
        record("unlink");
    }
    return __real_unlink(path);
}

extern "C" int __wrap_rename(const char *from, const char *to)
{
    // The file at to is the one that loses its name here; the file at from just changes its name.
    if (lastName(to)) {
        record("rename over it");
    }
    return __real_rename(from, to);
}
#endif

// Lets a Response travel in a test table's column, which stores its values by meta-type.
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
    void failurePageSaysWhatHappened_data();
    void failurePageSaysWhatHappened();
    void longReasonEndsInAnEllipsisAfterAWholeWord_data();
    void longReasonEndsInAnEllipsisAfterAWholeWord();
    void systemReasonReadsAsPartOfTheSentence_data();
    void systemReasonReadsAsPartOfTheSentence();
    void everyReasonOfTheProgramShowsWhole_data();
    void everyReasonOfTheProgramShowsWhole();
    void filesAreFreedOffTheUserInterfaceThread_data();
    void filesAreFreedOffTheUserInterfaceThread();
};

// Qt Test calls this after every row, so a window left open is reported at the row that left it.
void tst_Download::cleanup()
{
    verifyNoWindowLeft();
}

// Builds the table of server answers. A row with an empty failure text expects the package to be
// stored; the others name the reason that the page has to give.
void tst_Download::outcomes_data()
{
    QTest::addColumn<MiniHttpServer::Response>("response");
    QTest::addColumn<QString>("host");    // empty: the test server
    QTest::addColumn<bool>("earlier");    // an update.zip is already there
    QTest::addColumn<QString>("failure"); // empty: the package arrives

    using R = MiniHttpServer;
    // Far larger than the 5000 bytes that the cut-off rows send of it, so those bodies stop well
    // inside the archive.
    const QByteArray package = zipPackage(100'000);
    const QByteArray html("<!DOCTYPE html><html><body>Welcome to our server</body></html>");
    // A package whose last entry is an archive of its own, as a .jar or a
    // .docx is: cut right after that archive, the body ends in an end record.
    const QByteArray inner = zipArchive({{"lib/a.class", zipPackage(3000, 2)}, {"lib/b.class", zipPackage(900, 3)}});
    // The inner archive is the last entry, so its end record lies close to the end of the outer
    // archive but does not belong to it.
    const QByteArray nested = zipArchive({{"readme.txt", zipPackage(500, 4)}, {"plugin.jar", inner}});
    // Drops everything after the inner archive. What is left looks finished at its tail although
    // the outer archive's own end is missing, so the row expects "connection closed early".
    const QByteArray cut = nested.left(endOfLastInnerArchive(nested));
    ZipLayout selfExtracting;
    selfExtracting.stub = "MZ" + zipPackage(4000, 5);
    // Starts with the signature of a local file header and ends with the end record of an archive
    // that has no entries. The record is well formed by itself but does not account for the bytes
    // in front of it.
    const QByteArray forged = QByteArray("PK\x03\x04", 4) + zipPackage(64, 6).mid(30, 64) + zipArchive({});
    struct Case
    {
        const char *name;
        MiniHttpServer::Response response;
        QString host;
        QString failure;
    };
    // The "refused" and "host not found" rows have an empty response because their request goes to
    // another address; the .invalid domain is reserved so that it does not resolve. The empty zip
    // archive is a bare end record, 4 signature bytes and 18 zeros, 22 bytes in all.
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
        {"whole archive, 1000 bytes after it",
         MiniHttpServer::ok(package + QByteArray(1000, 'j')),
         {},
         "The package was not stored: damaged package (bytes after its end)"},
        {"never answers", MiniHttpServer::silent(), {}, "timed out"},
        {"stalls mid-body", MiniHttpServer::truncated(package, 5000, MiniHttpServer::Then::Hold), {}, "timed out"},
        {"no length, cut right after an inner archive", R::okWithoutLength(cut), {}, "connection closed early"},
        {"invalid length, cut right after an inner archive",
         {R::head(200, "OK", {{"Content-Length", "12x4"}}), cut},
         {},
         "connection closed early"},
        {"forged end record", R::ok(forged), {}, "connection closed early"},
        {"self-extracting archive", R::ok(zipArchive({{"setup.bin", zipPackage(8000, 7)}}, selfExtracting)), {}, {}},
        // Informational answers come before the real one and are skipped.
        {"103 Early Hints before the 200",
         {"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + R::head(200, "OK"),
          zipPackage(2000, 8)},
         {},
         {}},
        {"102 Processing twice before the 200",
         {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + R::head(200, "OK"), zipPackage(2000, 9)},
         {},
         {}},
    };
    for (const Case &c : cases) {
        // Each answer is tried with and without an update.zip in place: a success has to replace
        // the earlier file, a failure has to leave it as it was.
        for (bool earlier : {false, true}) {
            QTest::addRow("%s, %s", c.name, earlier ? "earlier package" : "no earlier package")
                << c.response << c.host << earlier << c.failure;
        }
    }
}

// Runs one download and checks the page, the file and the folder against the row.
void tst_Download::outcomes()
{
    QFETCH(MiniHttpServer::Response, response);
    QFETCH(QString, host);
    QFETCH(bool, earlier);
    QFETCH(QString, failure);
    InetSettings inet = quickRetries();
    // Has to happen before StepThree is built, which receives the settings in its constructor.
    if (failure == QLatin1String("timed out")) {
        // Not a minute of silence: the time-out is what the row is about.
        inet.requestTimeout = 300ms;
    }
    StepThree test(inet, host);
    test.server.setResponse("/update.zip", response);
    const QByteArray earlierPackage = zipPackage(1000, 7);
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    test.update();

    if (failure.isEmpty()) {
        verifyFinished(test.page());
        // Byte for byte the body that was sent. In the rows with informational answers those are
        // part of the head, so the body is the package alone.
        QCOMPARE(readFile(test.zipPath()), response.body);
    } else {
        verifyFailed(test.page(), failure);
        // A failure may neither create update.zip nor remove it: the file exists afterwards
        // exactly when it did before.
        QCOMPARE(QFileInfo::exists(test.zipPath()), earlier);
        if (earlier) {
            QCOMPARE(readFile(test.zipPath()), earlierPackage);
        }
    }
    // Checked after successes and failures alike, so no outcome may leave a temporary file behind.
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    QCOMPARE(test.page().Dw_Url,
             QStringLiteral("http://%1/update.zip")
                 .arg(host.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(test.server.port()) : host));
}

// The new package is about a hundredth of the old one. Written over the old file in place, it
// would leave the old tail behind it; the comparison at the end would show that.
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

// Two runs on the same set of windows, the second one failing. Removing the first run's file in
// between means that an update.zip found at the end could only have been written by the second
// run.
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
    // Goes through the wizard from the main screen again, in the order in which a user would reach
    // step three.
    click(test.set->frmMenu.Command1);
    click(test.set->frmUpdate.Next);
    tickWhileEnabled(test.set->frmUpdate2.UpdateTimer, 60);
    click(test.set->frmUpdate2.NextButton);
    QVERIFY(test.page().cmdupdate.Enabled());
    test.update();

    QCOMPARE(test.page().Label3.Caption(), QStringLiteral("Download Failed"));
    QVERIFY2(explanation(test.page()).contains(QLatin1String("HTTP 404 Not Found")),
             qPrintable(explanation(test.page())));
    // The earlier run left Finish enabled; the stale package is not written again.
    QVERIFY(test.page().cmdFin.Enabled());
    QVERIFY(!QFileInfo::exists(test.zipPath()));
}

// Sends about 6000 bytes in pieces of 100 every 5 ms, some 60 pieces and 300 ms, and samples the
// indicators every 20 ms, so there is room for about 15 samples.
void tst_Download::indicatorsMoveDuringTheTransfer()
{
    StepThree test;
    auto slow = MiniHttpServer::ok(zipPackage(6000));
    slow.pieceBytes = 100;
    slow.pieceInterval = 5ms;
    test.server.setResponse("/update.zip", slow);
    QList<float> barValues;
    QSet<int> positions;
    // Prepared before update(), because the sampling has to start while that call is still in
    // progress.
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); },
        [&] {
            auto *watch = new QTimer(&test.page().widget());
            QObject::connect(watch, &QTimer::timeout, watch, [&] {
                // Samples taken after the transfer are left out; otherwise the indicators' final
                // state could pass for movement.
                if (test.page().Inet1.StillExecuting()) {
                    barValues << test.page().UpdateStatus.Value();
                    positions << litSegment(test.page());
                }
            });
            watch->start(20);
        });
    test.update();
    verifyFinished(test.page());
    // Two different values are enough to show a change during the transfer. The set in the next
    // check drops repeated bar values for the same reason.
    QVERIFY(positions.size() >= 2);
    QVERIFY(QSet<float>(barValues.begin(), barValues.end()).size() >= 2);
}

// A second click on Update while the transfer runs must leave its status text alone and start
// nothing new.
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
            click(test.page().cmdupdate);
            // Read straight after the click, before the transfer can end and change the caption.
            statusDuring = test.page().Label3.Caption();
        });
    test.update();
    QCOMPARE(statusDuring, QStringLiteral("Please wait downloading update..."));
    verifyFinished(test.page());
    // One request in total shows that the second click did not reach the server.
    QCOMPARE(test.server.requestCount("/update.zip"), 1);
}

void tst_Download::cancelAnsweredNoLetsTheTransferGoOn()
{
    StepThree test;
    const QByteArray package = zipPackage(3000);
    auto slow = MiniHttpServer::ok(package);
    slow.pieceBytes = 200;
    test.server.setResponse("/update.zip", slow);
    // Queued before the transfer, since the question comes up in the middle of update().
    test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::No);
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); }, [&] { click(test.page().Cancel); });
    test.update();
    // Exactly one question was asked, and its wording, buttons, icon and title are compared below.
    QCOMPARE(test.set.fakes.messageBoxes.calls.size(), 1);
    const auto box = test.set.fakes.messageBoxes.calls.first();
    QCOMPARE(box.prompt, QStringLiteral("Are you sure you want to cancel the update..."));
    QCOMPARE(box.buttons, BoxButtons::YesNo);
    QCOMPARE(box.icon, BoxIcon::None);
    QCOMPARE(box.title, QStringLiteral("Vantrel"));
    verifyFinished(test.page());
    QCOMPARE(readFile(test.zipPath()), package);
}

// About 100,000 bytes in pieces of 100 make some 1000 pieces, so the transfer is still far from
// its end when Cancel is clicked.
void tst_Download::cancelAnsweredYesEndsTheTransfer()
{
    StepThree test;
    const QByteArray earlier = zipPackage(100, 9);
    writeFile(test.zipPath(), earlier);
    auto slow = MiniHttpServer::ok(zipPackage(100'000));
    slow.pieceBytes = 100;
    test.server.setResponse("/update.zip", slow);
    test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::Yes);
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); },
        [&] {
            // The main screen is closed first, so that finding it shown afterwards proves that
            // cancelling brought it back.
            test.set->frmMenu.widget().close();
            click(test.page().Cancel);
        });
    test.update();
    QVERIFY(test.set->frmMenu.isShown());
    QVERIFY(!test.page().isShown());
    verifyCancelled(test.page());
    // A cancelled transfer must leave the earlier package untouched, just as a failed one does.
    QCOMPARE(readFile(test.zipPath()), earlier);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

// With no transfer running, Cancel asks no question, and the page stays open with the button still
// enabled.
void tst_Download::cancelBeforeAnyTransferDoesNothing()
{
    StepThree test;
    click(test.page().Cancel);
    QVERIFY(test.set.fakes.messageBoxes.calls.isEmpty());
    QVERIFY(test.page().isShown());
    QVERIFY(test.page().Cancel.Enabled());
}

// Closing the window takes the place of Cancel here. No answer is queued for a question, and the
// list of message-box failures has to stay empty.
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
    // The form is hidden but still exists, so its state can be checked after the close.
    QVERIFY(test.page().exists());
    QVERIFY(!test.page().isShown());
    verifyCancelled(test.page());
    QVERIFY(!QFileInfo::exists(test.zipPath()));
}

// Each row gives the full text of the page, so a change in wording, in the number of tries or in
// the advice at the end shows up here.
void tst_Download::failurePageSaysWhatHappened_data()
{
    QTest::addColumn<MiniHttpServer::Response>("response");
    QTest::addColumn<QString>("host"); // empty: the test server
    QTest::addColumn<bool>("zipIsAFolder");
    QTest::addColumn<bool>("cutFirst");       // the first answer is cut off, the others are response
    QTest::addColumn<QString>("explanation"); // %1: the program folder

    // The advice depends on the reason: a server that answered badly is worth trying later, while
    // a broken connection is the user's to check first.
    const QString later = QStringLiteral(". Click Update to try again later.");
    const QString connection = QStringLiteral(". Check your connection, then click Update to try again.");
    QTest::newRow("server answer") << MiniHttpServer::status(404, "Not Found") << QString() << false << false
                                   << "The download server answered HTTP 404 Not Found" + later;
    QTest::newRow("not a zip archive") << MiniHttpServer::ok("<html><body>Welcome</body></html>") << QString() << false
                                       << false << "The package was not stored: not a zip archive" + later;
    QTest::newRow("connection refused") << MiniHttpServer::Response() << QStringLiteral("127.0.0.1:1") << false << false
                                        << "The download failed: connection refused" + connection;
    QTest::newRow("update.zip is a folder")
        << MiniHttpServer::ok(zipPackage(1000)) << QString() << true << false
        << QStringLiteral("update.zip could not be written in %1: it is a folder, not a file. Click Update to try "
                          "again.");
    // Every try gone the same way: the last reason, and how many there were.
    QTest::newRow("closed early, each try")
        << MiniHttpServer::truncated(zipPackage(1000), 500) << QString() << false << false
        << "The download failed after 4 tries: connection closed early" + connection;
    QTest::newRow("server answer after a cut")
        << MiniHttpServer::status(404, "Not Found") << QString() << false << true
        << "After 2 tries, the download server answered HTTP 404 Not Found" + later;
    QTest::newRow("answer that could not be used after a cut")
        << MiniHttpServer::Response{"HELLO THERE\r\nConnection: close\r\n\r\n", {}} << QString() << false << true
        << "After 2 tries, the server's answer could not be used: the server's answer was not valid HTTP" + later;
}

// Compares the whole explanation, not a part of it, and then checks that it fits its label.
void tst_Download::failurePageSaysWhatHappened()
{
    QFETCH(MiniHttpServer::Response, response);
    QFETCH(QString, host);
    QFETCH(bool, zipIsAFolder);
    QFETCH(bool, cutFirst);
    QFETCH(QString, explanation);
    StepThree test(quickRetries(), host);
    test.server.setResponse("/update.zip", response);
    if (cutFirst) {
        const QByteArray package = zipPackage(1000);
        // Index 0 is the first request, which gets half a package. The retry then gets the row's
        // own response, and this is why those rows say "After 2 tries".
        test.server.setResponder("/update.zip", [package, response](const MiniHttpServer::Request &, int index) {
            return index == 0 ? MiniHttpServer::truncated(package, 500) : response;
        });
    }
    if (zipIsAFolder) {
        // A folder of that name stands where the finished download has to go, so the transfer
        // itself works and the storing fails.
        QVERIFY(QDir(test.folder).mkdir(QStringLiteral("update.zip")));
    }

    test.update();

    QCOMPARE(test.page().Label3.Caption(), QStringLiteral("Download Failed"));
    if (zipIsAFolder) {
        // The folder as the page names it: whole, or shortened when long.
        const QString reason = QStringLiteral("it is a folder, not a file");
        verifyWriteFailed(test.page(), test.folder, reason);
        // Qualified because the local variable explanation hides the function of the same name.
        const QString text = vantrel::test::explanation(test.page());
        // "%1" stands at index 35 of the expected sentence, and the page's text is the same up to
        // there. The part of the page's text from 35 up to ": it is a folder" is therefore the
        // folder as shown, and it is put into the expected sentence.
        const qsizetype from = explanation.indexOf(QStringLiteral("%1"));
        explanation = explanation.arg(text.mid(from, text.indexOf(QStringLiteral(": ") + reason) - from));
    }
    QCOMPARE(vantrel::test::explanation(test.page()), explanation);
    const QString overflow = overflowOf(test.page().Label2);
    QVERIFY2(overflow.isEmpty(), qPrintable(overflow));
}

void tst_Download::longReasonEndsInAnEllipsisAfterAWholeWord_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("shortened");

    const QString sentence = QStringLiteral("The process cannot access the file because another process has locked "
                                            "a portion of the file, ");
    QTest::newRow("short reason") << QStringLiteral("connection refused") << false;
    QTest::newRow("system text of many sentences") << sentence.repeated(6) << true;
    QTest::newRow("a word longer than the box") << QStringLiteral("refused: ") + QString(600, u'w') << true;
    QTest::newRow("no space at all") << QString(500, u'x') << true;
    // A server's own words can be of any length; fitting them costs about
    // what the box holds, so these end long before the test's time-out.
    QTest::newRow("400 KB of words") << sentence.repeated(400 * 1024 / sentence.size()) << true;
    // 409,600 characters without a space, so there is no end of a word to cut at however far the
    // text is searched.
    QTest::newRow("400 KB without a space") << QString(400 * 1024, u'x') << true;
}

// Makes rows from the program's own table of reasons, so a reason added there is measured without
// a change here.
void tst_Download::everyReasonOfTheProgramShowsWhole_data()
{
    QTest::addColumn<Result>("failure");
    // The program's own reasons, which the README quotes: each must reach the
    // user whole, after one try and after the last, at every scale the tests
    // run at. A server's own words (a reason phrase) may be cut; a status
    // line with its standard phrase may not. A file that could not be
    // written is named with the folder: update.zip or one kept beside it.
    for (const ReasonText &entry : reasonTexts) {
        QString reason = QString::fromUtf8(entry.text);
        if (reason.contains(QLatin1String("%1"))) {
            // A reason with a placeholder needs an example to fill it; without one its length on
            // the page could not be measured.
            QVERIFY2(entry.example, entry.text);
            // arg() fills the lowest-numbered marker, so a text with %1 and %2 takes two passes
            // and gets the same example twice. The example itself must contain no such marker, or
            // the loop would not end.
            while (reason.contains(QRegularExpression(QStringLiteral("%[1-9]")))) {
                reason = reason.arg(QString::fromUtf8(entry.example));
            }
        }
        // A write failure names its file, so each of these reasons is measured once with every
        // file name.
        if (entry.kind == Result::Kind::Write) {
            for (const char *file : {"update.zip", "update.zip.minisig", "update.zip.floor"}) {
                QTest::addRow("%s: %s", file, qPrintable(reason))
                    << Result(entry.kind, reason).aboutFile(QString::fromLatin1(file));
            }
            continue;
        }
        QTest::addRow("%s", qPrintable(reason)) << Result(entry.kind, reason);
        // The number of tries lengthens the sentence, so a reason that fits after one try has to
        // be measured again.
        QTest::addRow("%s, after 4 tries", qPrintable(reason)) << Result(entry.kind, reason, 4);
    }
}

void tst_Download::everyReasonOfTheProgramShowsWhole()
{
    QFETCH(Result, failure);
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    const QString text
        = failureText(static_cast<const QLabel &>(page.Label2.object()), failure, QStringLiteral("/opt/vantrel"));
    // The reason must be followed by its full stop, which a shortened one would not have.
    QVERIFY2(text.contains(failure.errorString() + QStringLiteral(". ")), qPrintable(text));
    page.Label2.setCaption(text);
    const QString overflow = overflowOf(page.Label2);
    QVERIFY2(overflow.isEmpty(), qPrintable(overflow));
    // Checked apart from the overflow: a text can fit its label and still come too close to what
    // lies below it.
    const QString crowding = crowdingOf(page);
    QVERIFY2(crowding.isEmpty(), qPrintable(crowding));
}

// Splits the page's sentence into its fixed lead, the reason and the fixed advice, then checks
// that the reason was cut at the end of a word and no earlier than necessary.
void tst_Download::longReasonEndsInAnEllipsisAfterAWholeWord()
{
    QFETCH(QString, reason);
    QFETCH(bool, shortened);
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    const auto &box = static_cast<const QLabel &>(page.Label2.object());
    const QString lead = QStringLiteral("The download failed: ");
    const QString advice = QStringLiteral("Check your connection, then click Update to try again.");
    // Fits the box and leaves the strip below it clear.
    const auto fault = [&](const QString &text) {
        page.Label2.setCaption(text);
        const QString overflow = overflowOf(page.Label2);
        return overflow.isEmpty() ? crowdingOf(page) : overflow;
    };

    const QString text = failureText(box, Result(Result::Kind::Refused, reason), QString());

    QVERIFY2(text.startsWith(lead) && text.endsWith(QLatin1Char(' ') + advice), qPrintable(text.left(500)));
    // The extra 1 is the space between the reason and the advice.
    const QString shown = text.mid(lead.size(), text.size() - lead.size() - advice.size() - 1);
    const QString problem = fault(text);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // A reason that fits is shown unchanged, closed by a full stop instead of an ellipsis.
    if (!shortened) {
        QCOMPARE(shown, reason + QLatin1Char('.'));
        return;
    }
    // What is left is the reason up to the end of a word, then the ellipsis.
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    const QString kept = shown.chopped(1);
    QVERIFY2(reason.startsWith(kept), qPrintable(shown));
    // Nothing may be left of a reason that is one unbroken word, such as the 500 letters x; there
    // is then no last character to look at.
    if (!kept.isEmpty()) {
        QVERIFY2(kept.back().isLetterOrNumber() && !reason.at(kept.size()).isLetterOrNumber(), qPrintable(shown));
    }
    // And no shorter than it has to be: one more word does not fit.
    qsizetype next = kept.size();
    // Skips the punctuation and spaces after the kept part. With "refused" kept, next moves from 7
    // past the colon and the space to 9, the first w.
    while (next < reason.size() && !reason.at(next).isLetterOrNumber()) {
        ++next;
    }
    // Takes the reason up to the end of the next word. After the last word indexOf gives -1, and
    // left(-1) returns the whole reason.
    const QString longer = reason.left(reason.indexOf(QLatin1Char(' '), next));
    // The longer text must overflow or crowd the page. If it fitted, the shortening would have cut
    // a word too many.
    QVERIFY2(!fault(lead + longer + QStringLiteral("\u2026 ") + advice).isEmpty(), qPrintable(longer.left(500)));
}

void tst_Download::systemReasonReadsAsPartOfTheSentence_data()
{
    QTest::addColumn<QString>("reason"); // as the system gives it
    QTest::addColumn<QString>("shown");  // as the page says it
    QTest::newRow("read-only file system") << "Read-only file system"
                                           << "read-only file system";
    QTest::newRow("disk full") << "No space left on device"
                               << "no space left on device";
    QTest::newRow("access denied, as Wine says it") << "Access denied"
                                                    << "access denied";
    // The first word is in capitals throughout, so it keeps its capital letter, unlike the
    // "Read-only" and "Access" of the rows above.
    QTest::newRow("a name in capitals") << "NTFS volume is dirty"
                                        << "NTFS volume is dirty";
    QTest::newRow("the program's own words") << "it is not a plain file"
                                             << "it is not a plain file";
}

namespace {

// The lines that label breaks its caption into, as it draws them, without
// the characters that show nothing.
QStringList linesOf(const QLabel &label)
{
    // Lays the text out again with the label's own font, alignment and width, so that the lines
    // break where the label breaks them.
    const QString text = label.text();
    QTextLayout layout(text, label.font());
    QTextOption option(label.alignment());
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it has to be set before textStart and
        // textLength are read.
        line.setLineWidth(label.contentsRect().width());
        // The positions count the invisible characters too, so these are removed after the piece
        // has been cut out: U+200B, the zero-width space, and U+2060, the word joiner.
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar(0x200B)).remove(QChar(0x2060)).trimmed();
    }
    layout.endLayout();
    return lines;
}

} // namespace

// A reason in the system's words reads as part of the page's sentence: its
// first word lower-cased after the colon, and a hyphenated word whole on its
// line, wherever the folder's path puts the line's end.
void tst_Download::systemReasonReadsAsPartOfTheSentence()
{
    QFETCH(QString, reason);
    QFETCH(QString, shown);
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    auto &label = static_cast<QLabel &>(page.Label2.object());
    const Result failure = Result(Result::Kind::Write, reason).aboutFile(QStringLiteral("update.zip"));
    page.Label2.setCaption(failureText(label, failure, QStringLiteral("/opt")));
    // A short folder first, so that the whole sentence can be compared before longer ones move its
    // line breaks.
    QCOMPARE(explanation(page), QStringLiteral("update.zip could not be written in %1: %2. Click Update to try again.")
                                    .arg(QDir::toNativeSeparators(QStringLiteral("/opt")), shown));

    // Folders of every length up to where the reason no longer fits whole
    // move the line's end across each of its words.
    int brokenWithoutJoiner = 0;
    for (int length = 1; length <= 60; ++length) {
        const QString text = failureText(label, failure, QStringLiteral("/opt/") + QString(length, u'v'));
        page.Label2.setCaption(text);
        const QStringList lines = linesOf(label);
        for (const QString &line : lines) {
            QVERIFY2(!line.endsWith(QLatin1Char('-')), qPrintable(lines.join(QLatin1String(" | "))));
        }
        // The same text without word joiners serves as the control: it shows whether a line would
        // have ended at the hyphen at this folder length.
        label.setText(QString(text).remove(QChar(0x2060)));
        const QStringList plain = linesOf(label);
        // Adds 1 for each folder length at which some line ends in a hyphen, however many such
        // lines there are.
        brokenWithoutJoiner += int(std::any_of(plain.begin(), plain.end(),
                                               [](const QString &line) { return line.endsWith(QLatin1Char('-')); }));
    }
    // Without the joiner some of those lines would have ended at the hyphen.
    QCOMPARE(brokenWithoutJoiner > 0, reason.contains(QLatin1Char('-')));
}

// The freed column is the exact text that record() builds, naming the call, the thread and, for
// the replaced package, the state of the page.
void tst_Download::filesAreFreedOffTheUserInterfaceThread_data()
{
    QTest::addColumn<QString>("watched"); // "update.zip" or "temporary file"
    QTest::addColumn<MiniHttpServer::Response>("response");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("outcome"); // Label3 once the page shows it
    QTest::addColumn<QString>("freed");
    const QByteArray package = zipPackage(2 << 20, 8);
    // 200,000 bytes in pieces of 4000 make 50 pieces, so the temporary file has received data by
    // the time the connection is cut.
    auto cutOff = MiniHttpServer::truncated(package, 200'000);
    cutOff.pieceBytes = 4000;
    auto slow = MiniHttpServer::ok(package);
    slow.pieceBytes = 4000;
    // The old package is expected to be freed by a close: its name has gone to the new file while
    // a descriptor still held it, so its blocks stay until that descriptor is closed.
    QTest::newRow("replaced update.zip") << "update.zip" << MiniHttpServer::ok(package) << false << "Download Complete"
                                         << "close on the transfer thread, page shown";
    QTest::newRow("temporary file of a download cut off") << "temporary file" << cutOff << false << "Download Failed"
                                                          << "unlink on the transfer thread";
    QTest::newRow("temporary file of a cancelled download") << "temporary file" << slow << true << "Download Cancelled"
                                                            << "unlink on the transfer thread";
}

// Freeing a large file's blocks takes long: the replaced package and an
// abandoned temporary file are freed by the transfer thread, the replaced
// package once the page shows the outcome.
void tst_Download::filesAreFreedOffTheUserInterfaceThread()
{
#ifndef Q_OS_LINUX
    QSKIP("the thread that frees a file is seen through the C library's calls, on Linux");
#else
    QFETCH(QString, watched);
    QFETCH(MiniHttpServer::Response, response);
    QFETCH(bool, cancel);
    QFETCH(QString, outcome);
    QFETCH(QString, freed);
    StepThree test;
    writeFile(test.zipPath(), zipPackage(1 << 20, 9));
    test.server.setResponse("/update.zip", response);
    // The record is global and outlives a row, so everything in it is set anew before watching
    // starts.
    freeing.seen.clear();
    freeing.pageShown = false;
    // The slot itself runs on the user-interface thread, so its own id is the one to compare with.
    freeing.uiThread = std::this_thread::get_id();
    freeing.mustFollowThePage = watched == QLatin1String("update.zip");
    freeing.inode = 0;
    if (watched == QLatin1String("update.zip")) {
        struct stat status
        {};
        // Taken after the old package is written and before the transfer, while the name still
        // leads to the file that will be replaced.
        QCOMPARE(::stat(QFile::encodeName(test.zipPath()).constData(), &status), 0);
        freeing.device = status.st_dev;
        freeing.inode = status.st_ino;
    }
    // Switched on after the other fields are set, and after the test's own writing of the old
    // package.
    freeing.watching = true;
    if (cancel) {
        // Cancel and Yes once the temporary file holds bytes.
        test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::Yes);
        once(
            &test.server,
            [&] {
                // Waits for exactly one temporary file with bytes in it, so that the cancel leaves
                // something real to be freed.
                const QStringList parts = strayFiles(QDir(test.folder));
                return parts.size() == 1 && QFileInfo(QDir(test.folder).filePath(parts.first())).size() > 0;
            },
            [&] { click(test.page().Cancel); });
    }
    QTimer page;
    // Once true it stays true, even if the caption changes again. The timer runs on the
    // user-interface thread, which is why the transfer thread can wait for it.
    QObject::connect(&page, &QTimer::timeout, &page,
                     [&] { freeing.pageShown = freeing.pageShown || test.page().Label3.Caption() == outcome; });
    page.start(1);

    test.update();
    // Ends the watching before the results are read, so that closing and removing files during
    // clean-up adds nothing.
    freeing.watching = false;
    const QStringList seen = [] {
        // The list is moved out and emptied under the lock that record() takes when it appends.
        const std::lock_guard<std::mutex> locked(freeing.lock);
        return std::exchange(freeing.seen, {});
    }();

    QCOMPARE(test.page().Label3.Caption(), outcome);
    // Exactly one freeing is expected, by the right call and on the right thread; a second entry
    // fails the row as surely as a wrong one.
    QCOMPARE(seen, QStringList{freed});
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
#endif
}

QTEST_MAIN(tst_Download)
#include "tst_download.moc"
