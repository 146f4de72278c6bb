/*
 * Drives the Finish step of an update, from its message box through the start of Update.exe in the
 * program's folder to the end of the process. The tests of the click build a StepThree over fakes,
 * download a package from a local HTTP server, click cmdFin and read what the fakes recorded:
 * boxes, started programs and exit status. Two tests go past those fakes: one lets the system's
 * starter run a real recorder in oddly named folders, the other runs a helper program that really
 * ends. In the click tests a download comes first, and cmdFin is expected to be enabled after it.
 */
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/step_three.h"

#ifdef Q_OS_WIN
#include "platform/windows/text.h"

#include <windows.h>
#endif

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::test;

namespace {

#ifdef Q_OS_WIN
// A program that records how it was started in started.txt beside itself.
const QString recorder = QStringLiteral(VANTREL_HELPER_DIR "/vantrel_start_recorder.exe");
// What a start that split the path at its first space would run.
const QString decoyName = QStringLiteral("Program.exe");

// A failed QVERIFY leaves just this helper, with the failure recorded, and the calling test runs
// on. QFile::copy does not overwrite, so nothing may exist at the path yet.
void writeRecorder(const QString &path)
{
    QVERIFY(QFile::copy(recorder, path));
}

// The decoy is the recorder itself: if it ran, its started.txt would appear in the root folder,
// where installerStartsFromAnyFolderName counts it as a stray file.
void writeDecoy(const QString &path)
{
    writeRecorder(path);
}
#else
// A script that records how it was started: its argument count, its working
// folder, and its own path.
constexpr char recorder[] = "#!/bin/sh\n"
                            "printf '%s\\n' \"$#\" \"$(pwd)\" \"$0\" > \"$(dirname \"$0\")/started.txt\"\n";
// What a shell splitting the path at its first space would run.
const QString decoyName = QStringLiteral("Program");

void writeExecutable(const QString &path, const QByteArray &content)
{
    writeFile(path, content);
    // This needs the file to exist, so it follows the write. It replaces the whole mode with 0700;
    // without the execute bit the system would refuse to start the script.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void writeRecorder(const QString &path)
{
    writeExecutable(path, recorder);
}

// The shell puts the script's own path in $0, so a decoy that ran leaves Program.ran beside
// itself, a name that is not among the files the test expects there.
void writeDecoy(const QString &path)
{
    writeExecutable(path, "#!/bin/sh\ntouch \"$0.ran\"\n");
}
#endif

} // namespace

class tst_Finish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void finishAnnouncesStartsTheInstallerAndEnds();
    void addBackSlash_data();
    void addBackSlash();
    void finishAtTheRootFolder();
    void finishDuringALaterTransferEndsItWithoutWriting();
    void installerStartsFromAnyFolderName_data();
    void installerStartsFromAnyFolderName();
    void missingInstallerIsAFailureThatEndsTheProcess();
    void finishWithoutAProgramFolderIsAFailureThatEndsTheProcess();
};

// QTest calls this after each test function and each data row, so a window left open is reported
// against the test that left it.
void tst_Finish::cleanup()
{
    verifyNoWindowLeft();
}

void tst_Finish::finishAnnouncesStartsTheInstallerAndEnds()
{
    StepThree test;
    test.server.setResponse("/update.zip", MiniHttpServer::ok(zipPackage(1000)));
    click(test.page().cmdupdate);
    QVERIFY(test.page().cmdFin.Enabled());

    QStringList shownWhenStarted;
    // The windows are looked at in the moment the process ends. Read after the click, they would
    // not tell whether step 3 was hidden before that end or later.
    test.set.fakes.process.onEnd = [&] {
        for (Form *form : test.set->forms()) {
            if (form->isShown()) {
                shownWhenStarted << QString::fromLatin1(form->layout().name);
            }
        }
    };
    auto *update = qobject_cast<QAbstractButton *>(&test.set->frmMenu.Command1.object());
    click(test.page().cmdFin);

    QCOMPARE(test.set.fakes.messageBoxes.calls.size(), 1);
    const auto box = test.set.fakes.messageBoxes.calls.first();
    QCOMPARE(box.prompt, QStringLiteral("This program will now restart..."));
    QCOMPARE(box.buttons, BoxButtons::Ok);
    QCOMPARE(box.icon, BoxIcon::Information);
    QCOMPARE(box.title, QStringLiteral("Brockwend"));
    QCOMPARE(test.set.fakes.programs.started,
             QStringList{QDir::toNativeSeparators(QDir(test.folder).filePath(QStringLiteral("Update.exe")))});
    QCOMPARE(test.set.fakes.programs.styles, QList<int>{vbMinimizedFocus});
    // Zero is the planned end; the failures tested further down end with 1.
    QCOMPARE(test.set.fakes.process.exitStatus, std::optional<int>(0));
    QCOMPARE(shownWhenStarted, QStringList{"frmMenu"});
    // Nothing runs after the end of the process.
    QVERIFY(test.set->ended());
    QTest::mouseClick(update, Qt::LeftButton);
    QVERIFY(!test.set->frmUpdate.isShown());
}

// Each row names its separator, so Windows and POSIX paths are both tried on either system. The
// separator is added unless the path already ends in that very character: "/" stays as it is,
// while "C:/host/" still gets a backslash. An empty path becomes the separator alone.
void tst_Finish::addBackSlash_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("expected");
    const QChar backslash(u'\\');
    const QChar slash(u'/');
    QTest::newRow("windows folder") << "C:\\Program Files\\Host" << backslash << "C:\\Program Files\\Host\\";
    QTest::newRow("windows drive root") << "C:\\" << backslash << "C:\\";
    QTest::newRow("windows empty") << "" << backslash << "\\";
    QTest::newRow("windows: a slash is no separator") << "C:/host/" << backslash << "C:/host/\\";
    QTest::newRow("windows network share") << "\\\\server\\share" << backslash << "\\\\server\\share\\";
    QTest::newRow("windows folder with spaces and non-ASCII letters")
        << QString::fromUtf8("C:\\Ünïcode folder with spaces") << backslash
        << QString::fromUtf8("C:\\Ünïcode folder with spaces\\");
    QTest::newRow("posix folder") << "/opt/host" << slash << "/opt/host/";
    QTest::newRow("posix root") << "/" << slash << "/";
    QTest::newRow("posix empty") << "" << slash << "/";
    QTest::newRow("posix: a backslash is no separator") << "/opt/we\\ird\\" << slash << "/opt/we\\ird\\/";
}

void tst_Finish::addBackSlash()
{
    QFETCH(QString, path);
    QFETCH(QChar, separator);
    QFETCH(QString, expected);
    QCOMPARE(FrmUpdate3::AddBackSlash(path, separator), expected);
    // A second pass must change nothing: "/opt/host" becomes "/opt/host/" and stays so.
    QCOMPARE(FrmUpdate3::AddBackSlash(FrmUpdate3::AddBackSlash(path, separator), separator), expected);
#ifdef Q_OS_WIN
    // Without a second argument the platform's own separator is used.
    QCOMPARE(FrmUpdate3::AddBackSlash(QStringLiteral("x")), QStringLiteral("x\\"));
#else
    QCOMPARE(FrmUpdate3::AddBackSlash(QStringLiteral("x")), QStringLiteral("x/"));
#endif
}

void tst_Finish::finishAtTheRootFolder()
{
    StepThree test;
    test.server.setResponse("/update.zip", MiniHttpServer::ok(zipPackage(100)));
    click(test.page().cmdupdate);
    // "/" here, "C:\\" on Windows.
    const QString root = QDir::toNativeSeparators(QDir::rootPath());
    // The root already ends in its separator, so the expected path is "/Update.exe" and not
    // "//Update.exe". It is set after the download, so the click is the first step to meet it.
    test.set.fakes.programFolder.folder = root;
    click(test.page().cmdFin);
    QCOMPARE(test.set.fakes.programs.started, QStringList{root + QStringLiteral("Update.exe")});
}

void tst_Finish::finishDuringALaterTransferEndsItWithoutWriting()
{
    StepThree test;
    const QByteArray first = zipPackage(1000, 1);
    test.server.setResponse("/update.zip", MiniHttpServer::ok(first));
    click(test.page().cmdupdate);
    QCOMPARE(readFile(test.zipPath()), first);

    test.reachStepThree();
    auto slow = MiniHttpServer::ok(zipPackage(100'000, 2));
    // Small pieces stretch the transfer, so that the 1 ms poll gets a turn while it is under way.
    slow.pieceBytes = 100;
    test.server.setResponse("/update.zip", slow);
    bool clicked = false;
    auto *poll = new QTimer(&test.server);
    QObject::connect(poll, &QTimer::timeout, poll, [&] {
        // This runs while the click on cmdupdate is still waiting for its transfer, so cmdFin is
        // pressed from inside the running download. The flag is set before the click because the
        // timer keeps firing and must not press the button twice.
        if (!clicked && test.page().Inet1.StillExecuting()) {
            clicked = true;
            click(test.page().cmdFin);
        }
    });
    poll->start(1);
    click(test.page().cmdupdate);

    QVERIFY(clicked);
    QCOMPARE(test.set.fakes.process.exitStatus, std::optional<int>(0));
    QCOMPARE(test.set.fakes.programs.started.size(), 1);
    // Still the first package: the two differ in their arguments to zipPackage, so a replaced file
    // would show here, and a partial one left beside it would show in the next check.
    QCOMPARE(readFile(test.zipPath()), first);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

// The names hold characters that a shell or a split at spaces would act on. A touch that ran would
// create a file named pwned, which the test looks for; a leading dash could pass for an option if
// the name were handed on by itself.
void tst_Finish::installerStartsFromAnyFolderName_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::newRow("spaces") << "Program Files (x86)";
    QTest::newRow("quotes") << "it's \"quoted\"";
    QTest::newRow("semicolon") << "a;touch pwned;b";
    QTest::newRow("command substitution") << "$(touch pwned)";
    QTest::newRow("backquotes") << "`touch pwned`";
    QTest::newRow("non-ASCII letters") << QString::fromUtf8("Ünïcödé – Программа");
    QTest::newRow("leading dash") << "-rf";
}

void tst_Finish::installerStartsFromAnyFolderName()
{
    QFETCH(QString, folderName);
#ifdef Q_OS_WIN
    if (folderName.contains(QLatin1Char('"'))) {
        QSKIP("a Windows file name cannot hold a double quote");
    }
#endif
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir(folderName));
    const QString folder = QDir(root.path()).filePath(folderName);
    // A decoy that a start splitting the path at a space would run instead.
    writeDecoy(QDir(root.path()).filePath(decoyName));
    writeRecorder(QDir(folder).filePath(QStringLiteral("Update.exe")));

    const auto starter = makeSystemProgramStarter();
    starter->startProgram(FrmUpdate3::AddBackSlash(folder) + QStringLiteral("Update.exe"), vbMinimizedFocus);

    const QString record = QDir(folder).filePath(QStringLiteral("started.txt"));
    // The started program is a process of its own, so its record is polled for up to ten seconds.
    // The size is tested, not the existence, because a shell creates the file empty before printf
    // fills it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(record).size() > 0, 10000);
    const QStringList lines = QString::fromUtf8(readFile(record)).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("0"));
    // Both sides are made canonical, because the temporary folder may be reached through a
    // symbolic link that the recorded folder has already resolved.
    QCOMPARE(QFileInfo(lines.value(1)).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
    // QDir joins with forward slashes and AddBackSlash adds a backslash on Windows, so the started
    // path can mix both there. Converting it first makes the two comparable.
    QCOMPARE(QDir::fromNativeSeparators(lines.value(2)), QDir(folder).filePath(QStringLiteral("Update.exe")));
    QCOMPARE(strayFiles(QDir(root.path()), {folderName, decoyName}), QStringList());
    QCOMPARE(strayFiles(QDir(folder), {QStringLiteral("Update.exe"), QStringLiteral("started.txt")}), QStringList());
    // A command hidden in the folder name would leave its file in the working folder of the
    // process that ran it. The installer's folder is covered by the check above, the test's own
    // folder by this one.
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

// The step ends its process, which would take the test down too, so it runs in a helper program
// given an empty folder and is judged by exit code and output.
void tst_Finish::missingInstallerIsAFailureThatEndsTheProcess()
{
    QTemporaryDir folder;
    QProcess helper;
    helper.setProgram(QStringLiteral(VANTREL_HELPER_DIR "/vantrel_finish_without_installer"));
    helper.setArguments({folder.path()});
    helper.start();
    // False both when the helper could not be started and when it still runs after 30 seconds.
    QVERIFY(helper.waitForFinished(30000));
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 1);
    // A Windows program's standard output ends its lines in CR LF.
    const auto text = [](const QByteArray &bytes) {
        return QString::fromUtf8(bytes).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    };
    const QString output = text(helper.readAllStandardOutput());
    const QString log = text(helper.readAllStandardError());
    QVERIFY2(output.contains(QLatin1String("message box: This program will now restart...")), qPrintable(output));
    // The system's own words for a missing file.
#ifdef Q_OS_WIN
    const QString missing = QString::fromStdString(win::systemMessage(ERROR_FILE_NOT_FOUND));
    // The Windows message is expected to quote the path and use backslashes; the other one gives
    // it bare.
    const QString installer = QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(folder.path() + "/Update.exe"));
#else
    const QString missing = QStringLiteral("No such file or directory");
    const QString installer = QDir(folder.path()).filePath(QStringLiteral("Update.exe"));
#endif
    // The box says what failed in the user's words, and that the program
    // closes; the log names the handler it failed in.
    const QString failure = QStringLiteral("Cannot start %1: %2").arg(installer, missing);
    // For the folder /tmp/x on POSIX the first line reads "error box: Vantrel: Cannot start
    // /tmp/x/Update.exe: No such file or directory".
    const QString box = QStringLiteral("error box: Vantrel: %1\n\nThe program will now close.\n").arg(failure);
    QVERIFY2(output.contains(box), qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("cmdFin_Click")), qPrintable(output));
    QVERIFY2(log.contains(QStringLiteral("frmUpdate3.cmdFin_Click failed: %1\n").arg(failure)), qPrintable(log));
    // Steps before the start took effect: step 3 hidden, the main screen shown.
    QVERIFY2(output.contains(QLatin1String("shown at the end: frmMenu\n")), qPrintable(output));
}

// Finish has no installer to start where the system cannot tell the
// program's path: an unhandled failure of the handler, in the system's words.
void tst_Finish::finishWithoutAProgramFolderIsAFailureThatEndsTheProcess()
{
    StepThree test;
    test.update(zipPackage(1000));
    verifyFinished(test.page());
    // Set once the download has succeeded, so that the failure can come from the Finish click
    // alone.
    test.set.fakes.programFolder.failure = QStringLiteral("Cannot read the program's path: Access is denied.");

    click(test.page().cmdFin);

    QVERIFY(test.set.fakes.programs.started.isEmpty());
    QCOMPARE(test.set.fakes.messageBoxes.failures,
             QStringList{
                 QStringLiteral("Cannot read the program's path: Access is denied.\n\nThe program will now close.")});
    QCOMPARE(test.set.fakes.process.exitStatus, std::optional<int>(1));
}

QTEST_MAIN(tst_Finish)
#include "tst_finish.moc"
