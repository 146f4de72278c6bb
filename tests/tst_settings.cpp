// The update settings: the values the download takes, vantrel.ini over the
// built-in ones, a host program's own through the public header, what the
// program says of them on its command line and in its log, and step 3's
// refusal of a value it cannot use.

#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/step_three.h"
#include "support/wine.h"

#include "app/program.h"
#include "app/settings.h"
#include "app/update_wizard.h"
#include "platform/connection_count.h"
#include "platform/update_settings.h"
#include "vantrel/config.h"
#include "vantrel/version.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Two key lines as minisign -G writes them.
const QString firstKey = QStringLiteral("RWQHy5NO/NdSAJYRfgInUvTuuchGdg8IVk7Tw3vjzw/8VI8wRSTrzwjn");
// startingServices() trusts this key and no other, so a row that expects firstKey, or no key at
// all, shows that the list it began with was replaced and not added to.
const QString secondKey = QStringLiteral("RWRhkrz2N4tsY6HiibCOeETEJVxzIuf01I3/AMJyhjbTzSLLbPkFHA7l");
// A minisign.pub whose key id begins with zeros, which minisign's comment
// leaves out.
const QByteArray zerosKey = "RWRmiiSoSZ+iAPp9D+59SmUmb+9Cu4bhsdiKNJIctcYyngy2P94SkMFf";
// Fourteen digits, where a full 64-bit id has sixteen: the two leading zeros are gone. The
// --version row that uses zerosKey fails if the program pads the id back to sixteen.
const QString zerosKeyId = QStringLiteral("A29F49A8248A66");

#ifdef Q_OS_WIN
// The file that commandLine() looks for in VANTREL_BINARY_DIR, and the name it keeps for its copy.
const QString programName = QStringLiteral("vantrel.exe");
#else
const QString programName = QStringLiteral("vantrel");
#endif

// Replaces the whole file with exactly these bytes. It is not opened in text mode, so line ends, a
// byte order mark or bytes that are not UTF-8 reach the disk as the row gives them. A failed check
// marks the test as failed but returns from this helper alone; the caller carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Null both when the window is not there and when it has no button of that name, so callers check
// the pointer before they click.
QPushButton *buttonOf(const char *window, const char *name)
{
    QWidget *top = topLevel(window);
    return top ? top->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
}

// The settings a test starts from, none of them the file's.
Services startingServices()
{
    Services services;
    services.updateHost = QStringLiteral("base.example:1");
    // Not http, which is what the row that sets every setting writes: a scheme taken from the file
    // can be told from one left alone.
    services.updateScheme = QStringLiteral("https");
    services.updatePublicKeys = {secondKey};
    return services;
}

// A minisign key pair's public half: the key line and the id in its comment.
struct PublicKey
{
    QString line;
    // Kept as text, digit for digit as minisign wrote it, because it is put straight into the
    // output expected of --version.
    QString id;
};

// Takes the id from the first line and the key from the second; a comment of "untrusted comment:
// minisign public key A29F49A8248A66" gives the id "A29F49A8248A66". A file that cannot be opened,
// has fewer than two lines or begins otherwise gives nullopt, and no test fails here.
std::optional<PublicKey> readPublicKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    const QByteArray commentLead = "untrusted comment: minisign public key ";
    // The size is checked first because lines[1] is read below. An empty file splits into one
    // empty line and is turned away here too.
    if (lines.size() < 2 || !lines[0].startsWith(commentLead)) {
        return std::nullopt;
    }
    // Trimming drops the carriage return that a file with Windows line ends would leave on both
    // parts.
    return PublicKey{QString::fromLatin1(lines[1].trimmed()),
                     QString::fromLatin1(lines[0].mid(commentLead.size()).trimmed())};
}

} // namespace

// Each test with a _data twin runs once for every row of it. Qt Test calls initTestCase() once
// before them all and cleanup() after each row, so m_keys is the only state shared between rows,
// and it is not changed after initTestCase().
class tst_Settings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void valuesTheDownloadTakes_data();
    void valuesTheDownloadTakes();
    void settingsFile_data();
    void settingsFile();
    void settingsFileThatIsNoRegularFile_data();
    void settingsFileThatIsNoRegularFile();
    void stepThreeRefusesBeforeAnyRequest_data();
    void stepThreeRefusesBeforeAnyRequest();
    void hostProgramSetsTheServer();
    void programStartUp_data();
    void programStartUp();
    void commandLine_data();
    void commandLine();
    void cleanup();

private:
    // Removed with the test object. The keys are read into m_keys at the start, so no later test
    // needs these files.
    QTemporaryDir m_keysMadeHere;
    // The first key, then the second, as far as they could be read; it may be empty. commandLine()
    // counts them before it takes m_keys[0] and m_keys[1].
    std::vector<PublicKey> m_keys;
};

void tst_Settings::initTestCase()
{
    setUpApplication();
    // Keys made by minisign, whose ids --version must name as minisign does.
    QString folder = m_keysMadeHere.path();
    // Under Wine no minisign is run: the .pub files are taken from the folder the environment
    // names. Elsewhere they are made afresh, and without minisign the folder stays empty and so
    // does m_keys.
    if (runningUnderWine()) {
        folder = qEnvironmentVariable("VANTREL_SIGNED_PACKAGES");
    } else if (!QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty()) {
        for (const char *name : {"first", "second"}) {
            QProcess minisign;
            minisign.setWorkingDirectory(folder);
            minisign.start(QStringLiteral("minisign"),
                           {QStringLiteral("-G"), QStringLiteral("-f"), QStringLiteral("-W"), QStringLiteral("-p"),
                            QStringLiteral("%1.pub").arg(QLatin1String(name)), QStringLiteral("-s"),
                            QStringLiteral("%1.key").arg(QLatin1String(name))});
            // Without a password (-W) there is nothing to ask for, and closed input means that
            // minisign would read an end of file rather than wait for a person who is not there.
            minisign.closeWriteChannel();
            // False when minisign does not start as well as when it is still running after 30
            // seconds, so the exit code below is read only from a process that ended.
            QVERIFY(minisign.waitForFinished(30000));
            QCOMPARE(minisign.exitCode(), 0);
        }
    }
    // A key that cannot be read is passed over and not failed, so a machine without minisign still
    // runs every other test; only the command line row that needs both keys is skipped.
    for (const char *name : {"first", "second"}) {
        if (const auto key = readPublicKey(QDir(folder).filePath(QStringLiteral("%1.pub").arg(QLatin1String(name))))) {
            m_keys.push_back(*key);
        }
    }
}

// Runs after each row and not just after each test function, so a window left open is charged to
// the row that left it.
void tst_Settings::cleanup()
{
    verifyNoWindowLeft();
}

void tst_Settings::valuesTheDownloadTakes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("keys");
    // The exact words expected, not just the fact of a refusal: other tests expect the same
    // sentences on step 3's page, in the log and on standard error, so a change of wording here
    // has to be made there too.
    QTest::addColumn<QString>("refusal"); // empty: taken

    const QString http = QStringLiteral("http");
    QTest::newRow("host name") << "updates.example.com" << http << QStringList() << "";
    QTest::newRow("host name and port") << "updates.example.com:8443"
                                        << "https" << QStringList() << "";
    // The last port that fits, the partner of the row with 65536 below. Together they pin the
    // upper end of the range, and the row with port 0 pins the lower.
    QTest::newRow("IPv4 address and the highest port") << "192.0.2.7:65535" << http << QStringList() << "";
    QTest::newRow("IPv6 address") << "[::1]" << http << QStringList() << "";
    QTest::newRow("IPv6 address and port") << "[2001:db8::7]:8080" << http << QStringList() << "";
    QTest::newRow("one key") << "a.example" << http << QStringList{firstKey} << "";
    QTest::newRow("two keys") << "a.example" << http << QStringList{firstKey, secondKey} << "";

    // An empty host has a message of its own, since quoting it as a wrong server would show the
    // user only a pair of empty quotes.
    QTest::newRow("no host") << "" << http << QStringList() << "no download server is set";
    QTest::newRow("host with a space") << "a b" << http << QStringList()
                                       << "the server \"a b\" is not a host or host:port";
    QTest::newRow("host with a path") << "a.example/x" << http << QStringList()
                                      << "the server \"a.example/x\" is not a host or host:port";
    QTest::newRow("host with credentials")
        << "me@a.example" << http << QStringList() << "the server \"me@a.example\" is not a host or host:port";
    QTest::newRow("port alone") << ":80" << http << QStringList() << "the server \":80\" is not a host or host:port";
    // Brackets are what tell the colons of an IPv6 address from the one before a port. "[::1]" is
    // taken above; the same address without them is refused.
    QTest::newRow("IPv6 address without brackets")
        << "::1" << http << QStringList() << "the server \"::1\" is not a host or host:port";
    QTest::newRow("no IPv6 address in brackets")
        << "[a.example]" << http << QStringList() << "the server \"[a.example]\" is not a host or host:port";
    // The host part is good here, so the message names the port. The two port rows are the ones
    // that tell this refusal from that of a wrong host.
    QTest::newRow("port 0") << "a.example:0" << http << QStringList()
                            << "the port of \"a.example:0\" is not one from 1 to 65535";
    QTest::newRow("port 65536") << "a.example:65536" << http << QStringList()
                                << "the port of \"a.example:65536\" is not one from 1 to 65535";
    // The message shows U+FFFD where the host had the control character, so what was typed into a
    // setting does not reach the page, the log or a terminal raw.
    QTest::newRow("control character in the host") << QStringLiteral("a.example\u0007") << http << QStringList()
                                                   << "the server \"a.example\uFFFD\" is not a host or host:port";
    QTest::newRow("scheme ftp") << "a.example"
                                << "ftp" << QStringList() << "the scheme \"ftp\" is neither http nor https";
    // The comparison is exact: capitals are refused and not folded to "https".
    QTest::newRow("scheme in capitals") << "a.example"
                                        << "HTTPS" << QStringList() << "the scheme \"HTTPS\" is neither http nor https";
    QTest::newRow("no scheme") << "a.example"
                               << "" << QStringList() << "the scheme \"\" is neither http nor https";
    QTest::newRow("a key that is not one") << "a.example" << http << QStringList{QStringLiteral("RWQnot-a-key")}
                                           << "the trusted key is not a minisign public key";
    // With more than one key the message counts from 1 and gives the total, so the second of two
    // is "trusted key 2 of 2". A key on its own is just "the trusted key", as in the row above.
    QTest::newRow("an empty key after a good one")
        << "a.example" << http << QStringList{firstKey, QString()} << "trusted key 2 of 2 is not a minisign public key";
    // The check is handed a list that is already split, so a comma inside one entry is part of a
    // bad key. Splitting at commas belongs to the reading of the settings file.
    QTest::newRow("two keys in one") << "a.example" << http << QStringList{firstKey + QLatin1Char(',') + secondKey}
                                     << "the trusted key is not a minisign public key";
    // 55 characters of 56: the beginning is still that of a real key, so a check of the first
    // characters alone would let it through.
    QTest::newRow("a key one character short")
        << "a.example" << http << QStringList{firstKey.chopped(1)} << "the trusted key is not a minisign public key";
}

void tst_Settings::valuesTheDownloadTakes()
{
    QFETCH(QString, host);
    QFETCH(QString, scheme);
    QFETCH(QStringList, keys);
    QFETCH(QString, refusal);

    const Result checked = checkUpdateSettings(host, scheme, keys);
    if (refusal.isEmpty()) {
        QVERIFY2(checked.ok(), qPrintable(checked.errorString()));
        return;
    }
    // The kind is checked besides the text, so that an error of another sort with the same words
    // would not pass.
    QCOMPARE(checked.kind(), Result::Kind::Settings);
    QCOMPARE(checked.errorString(), refusal);
}

void tst_Settings::settingsFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("keys");
    // Uses the short names "host", "scheme" and "keys", which settingsFile() looks up when it
    // works out the source expected for each setting. The key in the file itself is public_keys.
    QTest::addColumn<QStringList>("fromFile"); // the settings the file set
    QTest::addColumn<QString>("refusal");      // empty: taken

    // The three columns after the contents hold what is expected once the file was applied, so a
    // setting the file does not mention is expected to keep its starting value.
    const Services start = startingServices();
    const QString host = start.updateHost;
    const QString scheme = start.updateScheme;
    const QStringList keys = start.updatePublicKeys;
    const QByteArray first = firstKey.toLatin1();
    const QByteArray second = secondKey.toLatin1();

    QTest::newRow("empty file") << QByteArray() << host << scheme << keys << QStringList() << "";
    QTest::newRow("comments and blank lines") << QByteArray("; the update settings\n\n[update]\n; host = x\n") << host
                                              << scheme << keys << QStringList() << "";
    QTest::newRow("the host alone") << QByteArray("[update]\nhost = updates.example.com\n") << "updates.example.com"
                                    << scheme << keys << QStringList{"host"} << "";
    QTest::newRow("every setting") << "[update]\nhost = [::1]:8443\nscheme = http\npublic_keys = " + first + " , "
                                          + second + "\n"
                                   << "[::1]:8443"
                                   << "http" << QStringList{firstKey, secondKey}
                                   << QStringList{"host", "scheme", "keys"} << "";
    QTest::newRow("one key") << "[update]\npublic_keys=" + first + "\n"
                             << host << scheme << QStringList{firstKey} << QStringList{"keys"} << "";
    // A key that is there but empty is not the same as one left out. This row expects an empty
    // list whose source is the file; the row with only a host expects secondKey to stay, as built
    // in.
    QTest::newRow("no key, over a built-in one")
        << QByteArray("[update]\npublic_keys =\n") << host << scheme << QStringList() << QStringList{"keys"} << "";
    // The three bytes of the mark must not become part of the first line, or "[update]" would no
    // longer be read as a section; nor may the carriage return end up in the host.
    QTest::newRow("byte order mark and Windows line ends")
        << QByteArray("\xEF\xBB\xBF[update]\r\nhost=a.example\r\n") << "a.example" << scheme << keys
        << QStringList{"host"} << "";
    QTest::newRow("quoted value and a comment after the section")
        << QByteArray("[update] ; where to\nhost = \"a.example\"\n") << "a.example" << scheme << keys
        << QStringList{"host"} << "";

    // Expects the starting values and no source from the file, so every row made with it also
    // checks that a refused file changed nothing.
    const auto refused = [&](const char *name, const QByteArray &contents, const QString &why) {
        QTest::newRow(name) << contents << host << scheme << keys << QStringList() << why;
    };
    refused("section never closed", "[update\nhost = a.example\n", "line 1 is not a [section]");
    refused("line that is no setting", "[update]\nhost a.example\n",
            "line 2 is not a [section], key = value or ; comment");
    // Only ; begins a comment. The line is read as a setting whose key is "#host", so the refusal
    // speaks of an unknown key.
    refused("# is no comment", "[update]\n#host = a.example\n", "[update] has no key #host");
    refused("misspelt key", "[update]\nhosts = a.example\n", "[update] has no key hosts");
    refused("key before any section", "host = a.example\n", "host is outside the [update] section");
    refused("key of another section", "[download]\nhost = a.example\n",
            "download/host is outside the [update] section");
    refused("key set twice", "[update]\nhost = a.example\nhost = b.example\n", "line 3 sets host again, after line 2");
    refused("host with a space", "[update]\nhost = a b\n", "the server \"a b\" is not a host or host:port");
    // The order matters: the host is good and comes first, so this row fails if settings are
    // applied one at a time as they are read. The host must still be the one from
    // startingServices().
    refused("a good host, then a scheme that is not", "[update]\nhost = a.example\nscheme = ftp\n",
            "the scheme \"ftp\" is neither http nor https");
    refused("a good key, then one that is not", "[update]\npublic_keys = " + first + ", RWQnot-a-key\n",
            "trusted key 2 of 2 is not a minisign public key");
    // The comma promises another key, and the empty piece after it counts as the second. An empty
    // public_keys has no comma and means no keys, as a row above expects.
    refused("a comma after the last key", "[update]\npublic_keys = " + first + ",\n",
            "trusted key 2 of 2 is not a minisign public key");
    // An unquoted comma makes a list of a value. That is right for public_keys, but a host must be
    // one string.
    refused("host as a list", "[update]\nhost = a.example, b.example\n", "host is not one value");
    // The file holds the backslashes themselves, since each is doubled in the literal. QSettings
    // would turn such text into a QVariant of another type; it has to be refused rather than made
    // into a host name. Qt warns as it loads it, and settingsFile() expects that warning.
    refused("host as a variant", "[update]\nhost = @Variant(\\0\\0\\0\\x7f)\n", "host is not one value");
    refused("not UTF-8", "[update]\nhost = a\xFF.example\n", "it is not UTF-8 text");
    // The comment line alone is 65,536 x's and two characters more, so the file is over the limit.
    // All that follows is good, which leaves the length as the one reason to refuse.
    refused("longer than 64 KiB", "; " + QByteArray(64 * 1024, 'x') + "\n[update]\nhost = a.example\n",
            "it is longer than 64 KiB");
}

// What a settings file sets takes the place of what the program had, all of
// it or nothing.
void tst_Settings::settingsFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, host);
    QFETCH(QString, scheme);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, fromFile);
    QFETCH(QString, refusal);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vantrel.ini"));
    writeFile(path, contents);
    Services services = startingServices();
    SettingSources sources;
    if (contents.contains("@Variant")) {
        // Has to be announced before the file is applied. Qt Test also fails the row if the
        // message never comes.
        QTest::ignoreMessage(QtWarningMsg, "QVariant::load: unknown user type with name .");
    }

    const Result applied = applySettingsFile(path, services, sources);

    if (refusal.isEmpty()) {
        QVERIFY2(applied.ok(), qPrintable(applied.errorString()));
    } else {
        QCOMPARE(applied.kind(), Result::Kind::Settings);
        QCOMPARE(applied.errorString(), refusal);
    }
    // Compared after a refusal too: the row then carries the starting values, and this is what
    // proves the "nothing" half of all or nothing.
    QCOMPARE(services.updateHost, host);
    QCOMPARE(services.updateScheme, scheme);
    QCOMPARE(services.updatePublicKeys, keys);
    // The label is the bare file name, not its path. For the row that sets the host alone,
    // sources.host must be "vantrel.ini" while the scheme and the keys stay built in.
    const auto source = [&](const char *setting) {
        return fromFile.contains(QLatin1String(setting)) ? QStringLiteral("vantrel.ini") : SettingSources::builtIn();
    };
    QCOMPARE(sources.host, source("host"));
    QCOMPARE(sources.scheme, source("scheme"));
    QCOMPARE(sources.publicKeys, source("keys"));
    // Here the full path is expected, and only once the file was taken; after a refusal it stays
    // empty.
    QCOMPARE(sources.settingsFile, refusal.isEmpty() ? path : QString());
}

void tst_Settings::settingsFileThatIsNoRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("no file") << "none";
    QTest::newRow("folder") << "folder";
    QTest::newRow("FIFO") << "fifo";
    // The link is there although its target is not. A test for existence that follows links would
    // report no file and let it pass; it has to be refused like the folder and the FIFO.
    QTest::newRow("link to nothing") << "dangling";
}

// A FIFO is never opened, which would wait for a writer; nothing but a
// regular file is read, and no file at all leaves the settings as they were.
void tst_Settings::settingsFileThatIsNoRegularFile()
{
    QFETCH(QString, kind);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vantrel.ini"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("vantrel.ini")));
    } else if (kind != QLatin1String("none")) {
#ifdef Q_OS_WIN
        // Ends the row here, so on Windows only the rows for no file and for a folder go on to the
        // checks below.
        QSKIP("FIFOs and symbolic links are made here on Linux only");
#else
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else {
            // The first name is the target and the second the link. Nothing creates gone.ini, so
            // the link leads nowhere.
            QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone.ini")), path));
        }
#endif
    }
    Services services = startingServices();
    SettingSources sources;

    const Result applied = applySettingsFile(path, services, sources);

    // No file is no error. The path is still recorded, with settingsFileFound false, so that the
    // program can name the place where it looked: --version prints it followed by "(none)".
    if (kind == QLatin1String("none")) {
        QVERIFY(applied.ok());
        QCOMPARE(sources.settingsFile, path);
        QVERIFY(!sources.settingsFileFound);
    } else {
        QCOMPARE(applied.errorString(), QStringLiteral("it is not a regular file"));
    }
    // Holds for each row, whether the path was passed over or refused.
    QCOMPARE(services.updateHost, startingServices().updateHost);
    QCOMPARE(sources.host, SettingSources::builtIn());
}

void tst_Settings::stepThreeRefusesBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("host"); // empty: the test's server
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("reason");

    QTest::newRow("host") << "updates example com"
                          << "http" << QStringList() << "the server \"updates example com\" is not a host or host:port";
    // With the host left to the test's server, the scheme is the only thing wrong, and a request
    // sent in spite of it could reach that server and be counted.
    QTest::newRow("scheme") << ""
                            << "ftp" << QStringList() << "the scheme \"ftp\" is neither http nor https";
    QTest::newRow("key") << ""
                         << "http" << QStringList{firstKey, QStringLiteral("RWQnot-a-key")}
                         << "trusted key 2 of 2 is not a minisign public key";
}

// Settings from a host program are checked when Update is clicked: the page
// says which one is wrong, whole, and the server hears nothing.
void tst_Settings::stepThreeRefusesBeforeAnyRequest()
{
    QFETCH(QString, host);
    QFETCH(QString, scheme);
    QFETCH(QStringList, keys);
    QFETCH(QString, reason);

    // The log keeps the reason whole, whatever the page has room for.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("step 3 refused the update settings: ") + reason));
    // The lambda puts the row's scheme and keys into the Services. They are changed in code and no
    // settings file is read, so the check on the click is the one under test.
    StepThree test(quickRetries(), host, QString(), [&](Services &services) {
        services.updateScheme = scheme;
        services.updatePublicKeys = keys;
    });
    // An empty ZIP archive: the four-byte signature of its end record and 18 zero bytes, 22 in
    // all. The package is well formed, so the refusal cannot be put down to it.
    test.update(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));

    verifyFailed(test.page(), reason);
    QCOMPARE(explanation(test.page()),
             QStringLiteral("The update settings cannot be used: %1. Tell the program's publisher.").arg(reason));
    // An empty string means that no text was cut off, so the user can read the whole reason on the
    // page.
    QCOMPARE(overflowOf(test.page().Label2), QString());
    // Both are counted because the signature is a request of its own: a program that asked for it
    // first and only then refused would pass a check of the package alone.
    QCOMPARE(test.server.requestCount("/update.zip.minisig"), 0);
    QCOMPARE(test.server.requestCount("/update.zip"), 0);
    QVERIFY(!QFile::exists(test.zipPath()));
}

// A host program points the wizard at its own server through the public
// header, and the log says which settings are in force and whose they are.
void tst_Settings::hostProgramSetsTheServer()
{
    // Step 2 asks the system for a connection, and without one it shows the
    // system's own box, which only a user can answer. On Windows the
    // system's answer comes from a thread of its own: the first questions
    // may find it still on its way, as step 2's first ticks may.
    const std::unique_ptr<ConnectionQuery> query = makeSystemConnectionQuery();
    ResultWith<ConnectionQueryResult> connections = query->enumConnections();
    QDeadlineTimer answered(10'000);
    // Only the pending answer is worth asking about again; an error or a real answer ends the loop
    // at once. The wait keeps the event loop running between questions, and after 10 seconds the
    // test goes on with what it has.
    while (connections && connections->result == systemAnswerPending && !answered.hasExpired()) {
        QTest::qWait(20);
        connections = query->enumConnections();
    }
    // Three ways to have no connection: the query failed, it returned an error code, or it counted
    // none.
    if (!connections || connections->result != 0 || connections->connections == 0) {
        QSKIP("the system reports no connection, so step 2 would not lead on to step 3");
    }
    MiniHttpServer server;
    UpdateSettings settings;
    settings.host = QStringLiteral("127.0.0.1:%1").arg(server.port());
    settings.scheme = QStringLiteral("http");
    // With no trusted keys the package is wanted without a signature, whatever keys the build has,
    // so the walk below comes down to the request for update.zip.
    settings.publicKeys.clear();
    // The log calls a value built in when it equals the built-in one, even if the host program set
    // it. Which wording to expect for the scheme and the keys therefore depends on the build; the
    // host holds this server's port and is expected as set by the program.
    const bool builtInHttp = builtInUpdateScheme() == QLatin1String("http");
    const bool builtInNoKeys = builtInPublicKeys().isEmpty();

    QLoggingCategory::setFilterRules(QStringLiteral("vantrel.settings.info=true"));
    // Puts the default rules back however the test ends. A failed QVERIFY or QCOMPARE returns from
    // the function, and without the guard the later tests would log these lines as well.
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("host: %1 (set by the program)").arg(settings.host)));
    QTest::ignoreMessage(QtInfoMsg, builtInHttp ? "scheme: http (built in)" : "scheme: http (set by the program)");
    QTest::ignoreMessage(QtInfoMsg, builtInNoKeys
                                        ? "trusted keys: none, packages are taken unsigned (built in)"
                                        : "trusted keys: none, packages are taken unsigned (set by the program)");
    UpdateWizard wizard(nullptr, settings);

    // The walk a user makes.
    wizard.open();
    QPushButton *next = buttonOf("frmUpdate", "Next");
    QVERIFY(next);
    QTest::mouseClick(next, Qt::LeftButton);
    QPushButton *stepTwoNext = buttonOf("frmUpdate2", "NextButton");
    QVERIFY(stepTwoNext);
    // The button is enabled only after step 2 has done its work, so the test waits for it, up to
    // 20 seconds. A click on a disabled button would do nothing and step 3 would not open.
    QTRY_VERIFY_WITH_TIMEOUT(stepTwoNext->isEnabled(), 20000);
    QTest::mouseClick(stepTwoNext, Qt::LeftButton);
    QPushButton *update = buttonOf("frmUpdate3", "cmdupdate");
    QVERIFY(update);
    // The server has no package: nothing is written in the program's folder.
    QTest::mouseClick(update, Qt::LeftButton);

    // Looked at straight after the click with no wait in between, so this relies on the click's
    // handler returning only when the download is over. Exactly one request also means that a
    // missing package is not asked for again.
    QCOMPARE(server.requestCount("/update.zip"), 1);
    auto *status = topLevel("frmUpdate3")->findChild<QWidget *>(QStringLiteral("Label3"));
    QVERIFY(status);
    // Read as a property, so the test needs no more of Label3 than that it is a widget with a
    // text.
    QCOMPARE(status->property("text").toString(), QStringLiteral("Download Failed"));
}

void tst_Settings::programStartUp_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("refusal"); // empty: taken

    QTest::newRow("settings file taken") << QByteArray("[update]\nhost = updates.example.com\n") << "";
    // Differs from the row above by one letter, hosts for host, so what changes the outcome is the
    // setting's name and not its value.
    QTest::newRow("settings file refused")
        << QByteArray("[update]\nhosts = updates.example.com\n") << "[update] has no key hosts";
}

// A settings file that cannot be used is reported to the user who started
// the program in the error box, before any window: the program ends. One that
// can is taken, and the log says so.
void tst_Settings::programStartUp()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, refusal);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("vantrel.ini"));
    writeFile(path, contents);
    FakePlatform fakes;
    // The program looks for vantrel.ini in its own folder; the fake makes that the temporary one,
    // where the file was just written.
    fakes.programFolder.folder = folder.path();
    const Services services = fakes.services();
    const QString shownPath = QDir::toNativeSeparators(path);

    QLoggingCategory::setFilterRules(QStringLiteral("vantrel.settings.info=true"));
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
    // Filled in by the timer while runProgram() is running, and still false if the event loop
    // never started.
    bool mainScreenShown = false;
    if (refusal.isEmpty()) {
        QTest::ignoreMessage(QtInfoMsg, "host: updates.example.com (vantrel.ini)");
        QTest::ignoreMessage(QtInfoMsg, "scheme: http (built in)");
        QTest::ignoreMessage(QtInfoMsg, "trusted keys: none, packages are taken unsigned (built in)");
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("settings file: %1").arg(shownPath)));
        // Fires on the first turn of the event loop, which runProgram() enters only after its
        // start-up work. It notes whether the main screen is up and then ends the loop; without
        // the exit, runProgram() would not return. The refused row sets no timer, because there
        // the program must end by itself.
        QTimer::singleShot(0, [&] {
            QWidget *menu = topLevel("frmMenu");
            mainScreenShown = menu && menu->isVisible();
            QApplication::exit(0);
        });
    } else {
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("The update settings in %1 cannot be used: %2.").arg(shownPath, refusal)));
    }

    const int status = runProgram(*qApp, services);

    if (refusal.isEmpty()) {
        QCOMPARE(status, 0);
        QVERIFY(mainScreenShown);
        QCOMPARE(fakes.messageBoxes.failures, QStringList());
        return;
    }
    QCOMPARE(status, 1);
    // The box shows the sentence that went to the log, followed by a blank line and the notice
    // that the program closes. QStringList equality also means that no second box was shown.
    QCOMPARE(fakes.messageBoxes.failures,
             QStringList{QStringLiteral("The update settings in %1 cannot be used: %2.\n\nThe program will now close.")
                             .arg(shownPath, refusal)});
    // The program has to stop before the main screen is made; one that is merely hidden would fail
    // this check.
    QVERIFY(!topLevel("frmMenu"));
}

void tst_Settings::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Null and empty differ: commandLine() writes a file for any array that is not null, so an
    // empty but non-null one would mean an empty vantrel.ini.
    QTest::addColumn<QByteArray>("settingsFile"); // null: none
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<int>("status");
    // What the program writes on standard output and standard error, with
    // %file for the settings file's path and %host, %scheme, %key1, %id1...
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QStringList version{QStringLiteral("--version")};
    const QString versionLine
        = QStringLiteral("Vantrel %1 (%2)\n").arg(QLatin1String(VANTREL_VERSION_TEXT), QLatin1String(config::version));
    // Expects a build without trusted keys. commandLine() skips the comparison when the build has
    // some, since the line about them would then read differently.
    QTest::newRow("version, no settings file") << version << QByteArray() << false << 0
                                               << versionLine
                                                      + "  host: %host (built in)\n"
                                                        "  scheme: %scheme (built in)\n"
                                                        "  trusted keys: none, packages are taken unsigned (built in)\n"
                                                        "  settings file: %file (none)\n"
                                               << "";
    // %key1 and %key2 stand for keys made by minisign at the start, zerosKey for a fixed one, so
    // that an id with leading zeros is covered on every run of this row. The ids are expected in
    // the order of the file.
    QTest::newRow("version, a settings file over the built-in settings")
        << QStringList{QStringLiteral("-v")}
        << "[update]\nhost = updates.example.com:8443\npublic_keys = %key1, %key2, " + zerosKey + "\n"
        << false << 0
        << versionLine
               + "  host: updates.example.com:8443 (vantrel.ini)\n"
                 "  scheme: %scheme (built in)\n"
                 "  trusted keys: 3 (vantrel.ini)\n"
                 "    key id %id1\n"
                 "    key id %id2\n"
                 "    key id "
               + zerosKeyId
               + "\n"
                 "  settings file: %file\n"
        << "";
    // The version is still given, but on standard error along with the reason. Standard output
    // stays empty and the status is 1, so a script that reads it does not take half an answer for
    // a whole one.
    QTest::newRow("version, a settings file refused")
        << version << QByteArray("[update]\nscheme = gopher\n") << false << 1 << ""
        << versionLine
               + "The update settings in %file cannot be used: the scheme \"gopher\" is neither http nor https.\n";
    // The contents would be taken, so the permissions are the only reason for the refusal.
    QTest::newRow("version, a settings file that cannot be read")
        << version << QByteArray("[update]\n") << true << 1 << ""
        << versionLine + "The update settings in %file cannot be used: it cannot be read: permission denied.\n";
    // The asterisks at both ends mean that the text need only occur somewhere in the output; the
    // rest of the help may change freely.
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << QByteArray() << false << 0
                          << "*-v, --version  Shows the version and the update settings in force.*"
                          << "";
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << QByteArray() << false << 1 << ""
                                    << "Unknown option 'frobnicate'. --help lists the options.\n";
    QTest::newRow("argument") << QStringList{QStringLiteral("update.zip")} << QByteArray() << false << 1 << ""
                              << "Unexpected argument 'update.zip'. --help lists the options.\n";
}

// The program itself, copied into a folder of its own, as a user runs it
// from a terminal (or a Windows console that captures its output).
void tst_Settings::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, settingsFile);
    QFETCH(bool, unreadable);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QTemporaryDir folder;
    const QString program = folder.filePath(programName);
    // A copy in a fresh folder has no vantrel.ini beside it but the one written below, so a file
    // in the build folder has no effect on the test. QFile::copy() carries the permissions over,
    // so the copy can still be run.
    QVERIFY(QFile::copy(QStringLiteral(VANTREL_BINARY_DIR "/") + programName, program));
    const QString path = folder.filePath(QStringLiteral("vantrel.ini"));
    // Only rows with key placeholders need minisign's keys. The file and the expected output are
    // filled in from the same two entries, so the ids asked for belong to the keys written.
    if (settingsFile.contains("%key")) {
        if (m_keys.size() < 2) {
            QSKIP("no minisign keys: minisign is not installed, or VANTREL_SIGNED_PACKAGES names no folder");
        }
        settingsFile.replace("%key1", m_keys[0].line.toLatin1()).replace("%key2", m_keys[1].line.toLatin1());
        out.replace(QLatin1String("%id1"), m_keys[0].id).replace(QLatin1String("%id2"), m_keys[1].id);
    }
    if (!settingsFile.isNull()) {
        writeFile(path, settingsFile);
    }
    QProcess run;
    if (unreadable) {
#ifdef Q_OS_WIN
        QSKIP("a file's permissions keep no one from reading it under Wine");
#else
        // Takes every permission away, the owner's too, once the contents are written. Done any
        // earlier, writeFile() could not open the file.
        QVERIFY(QFile::setPermissions(path, {}));
        // Root reads every file: the program runs as nobody, from a folder
        // that nobody may enter.
        if (::geteuid() == 0) {
            // A temporary folder is open to its owner alone. Without leave for others to enter it,
            // nobody could not even start the program, and the row would fail for the wrong
            // reason.
            QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                             | QFile::ReadOther | QFile::ExeOther));
            // Runs in the child between fork and exec, so the test itself stays root, and only
            // plain system calls belong in it. The group goes first: once the user id is given up,
            // the process may no longer change its group. Exit code 99 differs from the 1 this row
            // expects, so a failed switch cannot pass for a refusal.
            run.setChildProcessModifier([] {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    ::_exit(99);
                }
            });
        }
#endif
    }
    run.start(program, arguments);
    QVERIFY(run.waitForFinished(30000));

    const QString shownPath = QDir::toNativeSeparators(path);
    // Filled in only now because the path is known only at run time, and it has to be in native
    // form, with backslashes on Windows, as the program shows it. The host and scheme come from
    // the build.
    for (QString *text : {&out, &err}) {
        text->replace(QLatin1String("%file"), shownPath)
            .replace(QLatin1String("%host"), builtInUpdateHost())
            .replace(QLatin1String("%scheme"), builtInUpdateScheme());
    }
    // Windows writes \r\n where the expected text has \n; both streams are brought to \n before
    // they are compared.
    const QString gotOut
        = QString::fromLocal8Bit(run.readAllStandardOutput()).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QString gotErr
        = QString::fromLocal8Bit(run.readAllStandardError()).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // Strips the two asterisks and looks for what is between them. On failure the whole output is
    // printed, since a bare "not found" would say nothing.
    if (out.startsWith(QLatin1Char('*'))) {
        QVERIFY2(gotOut.contains(out.mid(1).chopped(1)), qPrintable(gotOut));
    } else {
        // Matches just the row that expects no keys from the build. The row with a settings file
        // has "trusted keys: 3" at that place, so it is compared in any build.
        if (out.contains(QLatin1String("built in)\n  trusted keys: none")) && !builtInPublicKeys().isEmpty()) {
            QSKIP("this build has trusted keys of its own");
        }
        QCOMPARE(gotOut, out);
    }
    QCOMPARE(gotErr, err);
    // Checked before the exit code, which means something only when the program ended by itself
    // and did not crash.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), status);
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
