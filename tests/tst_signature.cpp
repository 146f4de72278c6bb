/*
 * Checks, through the download page and a small HTTP server, that with public keys built in
 * update.zip is replaced only by a package whose minisign signature matches one of those keys and
 * whose timestamp is not older than one already taken. initTestCase prepares the signed fixtures
 * once, and the data functions build their rows from them. A typical test sets the signature
 * answer on step.server, runs step.update(), then looks at the page, the folder and the request
 * counts. The folder carries state from one download to the next: the package, its signature and a
 * floor file with the newest timestamp. Two tests call PackageSignature directly, one of them
 * comparing its verdict with that of the minisign program.
 */
#include "platform/package_signature.h"
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/pipe_unblocker.h"
#include "support/scratch_file_system.h"
#include "support/signed_packages.h"
#include "support/step_three.h"
#include "support/wine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <initializer_list>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace vantrel;
using namespace vantrel::test;

// The bad-signature table has a column of this type, and QTest::addColumn and QFETCH need it known
// to Qt's meta-type system. The macro has to stand at global scope, ahead of its first use in such
// a table.
Q_DECLARE_METATYPE(MiniHttpServer::Response)

// Packages signed with Debian's minisign, with keys made for this run.
class tst_Signature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    // Qt Test pairs slots by name: the one ending in _data fills the table, and its partner then
    // runs once for each row. Renaming one without the other leaves QFETCH without its columns.
    void signedPackageIsTaken_data();
    void signedPackageIsTaken();
    void badSignatureKeepsTheEarlierPackage_data();
    void badSignatureKeepsTheEarlierPackage();
    void signatureFileForms_data();
    void signatureFileForms();
    void trustedCommentTimestamps_data();
    void trustedCommentTimestamps();
    void keptSignatureRefusesAnOlderPackage_data();
    void keptSignatureRefusesAnOlderPackage();
    void keptFileThatIsNoSignature_data();
    void keptFileThatIsNoSignature();
    void keptFileThatIsNoPlainFileIsRefusedAtOnce_data();
    void keptFileThatIsNoPlainFileIsRefusedAtOnce();
    void keptSignatureWriteFaults_data();
    void keptSignatureWriteFaults();
    void withoutAKeyNoSignatureIsAskedFor();
    void signatureServerThatNeverAnswersTimesOut();
    void brokenDownloadIsCheckedWhole_data();
    void brokenDownloadIsCheckedWhole();

private:
    // Dereferences m_signed without a check, as keys() does, so neither may be called before
    // initTestCase has filled it.
    QByteArray fixture(const char *name) const { return m_signed->file(name); }
    QString keys(std::initializer_list<const char *> names) const { return m_signed->keys(names); }
    QString firstKey() const { return keys({"first"}); }

    // Optional so that the fixtures are made in initTestCase, where a problem can be turned into a
    // skip, and not while the test object is constructed.
    std::optional<SignedPackages> m_signed;
    // Holds form.minisig, which signatureFileForms writes anew for each row it hands to the
    // minisign program.
    QTemporaryDir m_scratch;
};

// Runs once, before the first data function. A problem with the fixtures skips here, and a skip in
// initTestCase makes Qt Test skip all the tests of the class, so none of them has to look at
// problem() again.
void tst_Signature::initTestCase()
{
    clearProxyVariables();
    m_signed.emplace();
    if (!m_signed->problem().isEmpty()) {
        QSKIP(qPrintable(m_signed->problem()));
    }
}

// Qt Test calls this after every data row, not just after every test function, so a window left
// open is reported against the row that left it.
void tst_Signature::cleanup()
{
    verifyNoWindowLeft();
}

namespace {

// Returns an adjustment for StepThree's constructor. The key text is captured by value because the
// closure is applied after the caller's string may be gone; it is split into single keys only when
// the closure runs, so a row can pass several keys joined by commas.
AdjustServices withKey(const QString &key)
{
    return [key](Services &services) {
        services.updatePublicKeys = splitPublicKeys(key);
    };
}

// Swaps the third line of a signature file and leaves the others alone. The fourth line signs the
// trusted comment together with the signature, so the result still parses but no longer verifies.
// The input needs at least three lines, since lines[2] is not checked.
QByteArray withTrustedComment(QByteArray signature, const QByteArray &comment)
{
    QList<QByteArray> lines = signature.split('\n');
    lines[2] = "trusted comment: " + comment;
    return lines.join('\n');
}

// The signature's place beside the package. The name has to agree with the entry in
// packageAndSignature, or the stray-file checks would report the kept file.
QString keptPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("update.zip.minisig"));
}

// The floor file is one line, "timestamp:", a decimal number and a line feed. It outlasts the kept
// signature, which each accepted package replaces.
QString floorPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("update.zip.floor"));
}

// What a folder holds after a signed download: the package, its signature
// and the floor that the signature set.
const QStringList packageAndSignature{QStringLiteral("update.zip"), QStringLiteral("update.zip.minisig"),
                                      QStringLiteral("update.zip.floor")};

// Part of the page's explanation when a signature's timestamp is below the one remembered. Two
// tests look for it, so a change of the wording on the page has to be made here too.
const QString olderPackageOffered = QStringLiteral("the server offered an older package than the one already here");

} // namespace

// Each row pairs the built-in key text with a signature file that must be accepted for the
// unchanged update.zip fixture. The rows vary the signature format, the line ends and the position
// of the signing key in the list.
void tst_Signature::signedPackageIsTaken_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("signatureFile");

    const QByteArray prehashed = fixture("prehashed.minisig");
    QByteArray crlf = prehashed;
    crlf.replace("\n", "\r\n");
    QTest::newRow("prehashed") << firstKey() << prehashed;
    QTest::newRow("legacy") << firstKey() << fixture("legacy.minisig");
    QTest::newRow("followed by empty lines") << firstKey() << prehashed + "\n\n";
    QTest::newRow("CR LF line ends, followed by an empty line") << firstKey() << crlf + "\r\n";
    QTest::newRow("two keys built in, signed by the first") << keys({"first", "second"}) << prehashed;
    // The signer is the second key in the list, so a check that stopped at the first key would
    // refuse this row.
    QTest::newRow("two keys built in, signed by the second")
        << keys({"first", "second"}) << fixture("other-key.minisig");
    // The space belongs to the key text given to splitPublicKeys. If it stayed part of the second
    // key, that key could not be matched and the row would fail.
    QTest::newRow("two keys with a space after the comma")
        << firstKey() + QStringLiteral(", ") + keys({"second"}) << fixture("other-key.minisig");
}

// The package replaces update.zip, and its signature file, as the server
// sent it, is kept beside it.
void tst_Signature::signedPackageIsTaken()
{
    // The comparison of the kept file is byte for byte, so the rows with CR LF or extra empty
    // lines also show that the signature is stored as received and not written out again from its
    // parsed form.
    QFETCH(QString, key);
    QFETCH(QByteArray, signatureFile);
    const QByteArray package = fixture("update.zip");
    StepThree step(quickRetries(), {}, {}, withKey(key));
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(signatureFile));
    step.update(package);

    verifyFinished(step.page());
    QCOMPARE(readFile(step.zipPath()), package);
    QCOMPARE(readFile(keptPath(step.folder)), signatureFile);
    QCOMPARE(strayFiles(QDir(step.folder), packageAndSignature), QStringList());
    // One request is enough for a signature that arrives whole; a second would mean that it was
    // fetched again for the check or for storing.
    QCOMPARE(step.server.requestCount("/update.zip.minisig"), 1);
}

// The last column tells at which stage the refusal must come. Whatever can be judged from the
// signature file alone has to fail before the package is requested, so it is false there; only a
// changed package needs the package's own bytes.
void tst_Signature::badSignatureKeepsTheEarlierPackage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<MiniHttpServer::Response>("signature");
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("packageFetched");

    const QByteArray package = fixture("update.zip");
    QByteArray tampered = package;
    // Flips one bit of byte 100 and keeps the length, so only the signature check can notice the
    // change, not a size check. The fixture must be longer than 100 bytes.
    tampered[100] = char(tampered[100] ^ 0x20);
    const QString mismatch = QStringLiteral("the package's signature does not match");
    const auto served = [&](const char *name) {
        return MiniHttpServer::ok(fixture(name));
    };

    const QString anotherKey = QStringLiteral("the package is signed with another key");
    // The key id in the signature file matches no built-in key, which settles the matter before
    // the package is asked for. The reason differs from a mismatch, where the id is known but the
    // signature does not hold.
    QTest::newRow("signed with another key")
        << firstKey() << served("other-key.minisig") << package << anotherKey << false;
    QTest::newRow("two keys built in, signed by a third")
        << keys({"first", "second"}) << served("third-key.minisig") << package << anotherKey << false;
    // The second key's bytes under the first key's id: the key id passes,
    // the signature itself must not.
    const auto keyBytes = [&](const char *name) {
        // A minisign public key decodes to 42 bytes: two for the algorithm, eight for the key id
        // and 32 for the key itself. The split at 10 below therefore keeps the first key's
        // algorithm and id and takes over just the key bytes of the second.
        return QByteArray::fromBase64(m_signed->keyLine(name));
    };
    const QByteArray spliced = keyBytes("first").left(10) + keyBytes("second").mid(10);
    // No package is fetched although the key id fits: the signature over the trusted comment is
    // made with the same key, so the wrong key bytes already show there.
    QTest::newRow("another key under the signer's key id")
        << QString::fromLatin1(spliced.toBase64()) << served("prehashed.minisig") << package << mismatch << false;
    QTest::newRow("package changed") << firstKey() << served("prehashed.minisig") << tampered << mismatch << true;
    QTest::newRow("package changed, legacy signature")
        << firstKey() << served("legacy.minisig") << tampered << mismatch << true;
    // The package is the right one and its own signature still holds, but the comment's signature
    // does not. Without this check a changed timestamp could get past the comparison with the
    // floor.
    QTest::newRow("trusted comment changed")
        << firstKey()
        << MiniHttpServer::ok(withTrustedComment(fixture("prehashed.minisig"), "timestamp:1 file:update.zip hashed"))
        << package << mismatch << false;
    QTest::newRow("signature missing") << firstKey() << MiniHttpServer::status(404, "Not Found") << package
                                       << QStringLiteral("the package's signature is missing (HTTP 404 Not Found)")
                                       << false;
    QTest::newRow("signature file is garbage")
        << firstKey() << MiniHttpServer::ok(QByteArray("<html><body>Not here</body></html>\n")) << package
        << QStringLiteral("the package's signature file is not a minisign signature") << false;
    // The padding alone is as long as the limit, so the whole is over it whatever the fixture's
    // size. As trailing empty lines are otherwise allowed, the length is the one thing wrong with
    // this file.
    QTest::newRow("signature file too long")
        << firstKey() << MiniHttpServer::ok(fixture("prehashed.minisig") + QByteArray(maxSignatureFileBytes, '\n'))
        << package << QStringLiteral("the package's signature file is too long") << false;
}

// A failed check is a failed download: the page says why, Finish is not
// offered, and the update.zip of an earlier run stays as it was.
void tst_Signature::badSignatureKeepsTheEarlierPackage()
{
    // The earlier package is written before the update starts, so its bytes afterwards show
    // whether a refused download touched it. It is plain text and no valid package, which does not
    // matter since it is only compared.
    QFETCH(QString, key);
    QFETCH(MiniHttpServer::Response, signature);
    QFETCH(QByteArray, package);
    QFETCH(QString, reason);
    QFETCH(bool, packageFetched);

    StepThree step(quickRetries(), {}, {}, withKey(key));
    const QByteArray earlier("the package of an earlier run");
    writeFile(step.zipPath(), earlier);
    step.server.setResponse("/update.zip.minisig", signature);
    step.update(package);

    verifyFailed(step.page(), reason);
    // The prefix separates a package that was refused from other failures that could carry the
    // same reason text.
    QVERIFY2(explanation(step.page()).startsWith(QStringLiteral("The package was not stored: ")),
             qPrintable(explanation(step.page())));
    QCOMPARE(readFile(step.zipPath()), earlier);
    QCOMPARE(strayFiles(QDir(step.folder)), QStringList());
    // Compares whether there was any request, not how many, because the number of tries is not the
    // point here. A true value for a row marked false would mean that the package was fetched in
    // spite of a signature already known to be bad.
    QCOMPARE(step.server.requestCount("/update.zip") > 0, packageFetched);
}

// Each row changes the text of one good signature file. Where valid is false and minisignTakes is
// true, the parser is stricter than the tool: a fifth line with text, even one of spaces, is
// refused here though minisign would not read that far.
void tst_Signature::signatureFileForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    // What `minisign -V` makes of the same file: it reads four lines and
    // ignores the rest, where the check takes only empty lines.
    QTest::addColumn<bool>("minisignTakes");

    const QByteArray good = fixture("prehashed.minisig");
    // The file ends in a line feed, so the split yields four lines and an empty last element.
    // Joining from the third line on restores that final line feed, while joining the first three
    // leaves it out.
    const QList<QByteArray> lines = good.split('\n');
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");
    QTest::newRow("as minisign writes it") << good << true << true;
    QTest::newRow("without the last line end") << good.chopped(1) << true << true;
    QTest::newRow("with CRLF line ends") << crlf << true << true;
    QTest::newRow("followed by an empty line") << good + "\n" << true << true;
    QTest::newRow("followed by many empty lines") << good + QByteArray(200, '\n') << true << true;
    QTest::newRow("CRLF, followed by empty CRLF lines") << crlf + "\r\n\r\n" << true << true;
    QTest::newRow("LF, followed by an empty CRLF line") << good + "\r\n" << true << true;
    QTest::newRow("empty") << QByteArray() << false << false;
    QTest::newRow("three lines") << lines.mid(0, 3).join('\n') << false << false;
    QTest::newRow("a fifth line") << good + "untrusted comment: more\n" << false << true;
    QTest::newRow("followed by a line of spaces") << good + "  \n" << false << true;
    QTest::newRow("an empty line before it") << "\n" + good << false << false;
    QTest::newRow("an empty line inside it")
        << lines.mid(0, 2).join('\n') + "\n\n" + lines.mid(2).join('\n') << false << false;
    // Without a line feed the whole file is a single line, so the four parts cannot be told apart.
    // A CR counts only as part of a CR LF pair.
    QTest::newRow("line ends of CR alone") << QByteArray(good).replace('\n', '\r') << false << false;
    QTest::newRow("no untrusted comment")
        << QByteArray(good).replace("untrusted comment: ", "comment: ") << false << false;
    QTest::newRow("no trusted comment") << QByteArray(good).replace("trusted comment: ", "comment: ") << false << false;
    QByteArray shortLine = good;
    // Forty base64 characters decode to 30 bytes, where a minisign signature line holds 74: two
    // for the algorithm, eight for the key id and 64 for the signature. The text is still proper
    // base64, so the decoded length has to be checked.
    shortLine.replace(lines[1], lines[1].left(40));
    QTest::newRow("signature cut short") << shortLine << false << false;
    QByteArray space = good;
    // Qt's base64 decoding skips characters outside the alphabet unless told to stop at them, so a
    // lenient decode would let this line through with the right bytes.
    space.replace(lines[1], lines[1].left(20) + ' ' + lines[1].mid(20));
    QTest::newRow("space inside the base64") << space << false << false;
    QByteArray algorithm = good;
    // Two base64 characters carry the first 12 bits, all of them within the two algorithm bytes.
    // The length, key id and signature stay as they were, so only the check of the algorithm can
    // refuse this file.
    algorithm.replace(lines[1], "RX" + lines[1].mid(2));
    QTest::newRow("unknown algorithm") << algorithm << false << false;
}

// Puts the same bytes through two judges: the parser, which sees form only and is given no key or
// package, and the minisign program, which verifies fully. Rows that minisign takes need the real
// fixtures, since a zero exit code means that the signature also matched update.zip.
void tst_Signature::signatureFileForms()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(bool, minisignTakes);
    QCOMPARE(PackageSignature::parse(text).ok(), valid);

    // Under Wine only the parser half of the row is checked, and the minisign program is not
    // started.
    if (runningUnderWine()) {
        return;
    }
    const QString file = m_scratch.filePath(QStringLiteral("form.minisig"));
    writeFile(file, text);
    QProcess minisign;
    minisign.start(QStringLiteral("minisign"),
                   {QStringLiteral("-V"), QStringLiteral("-q"), QStringLiteral("-p"), m_signed->path("first.pub"),
                    QStringLiteral("-m"), m_signed->path("update.zip"), QStringLiteral("-x"), file});
    // Covers a program that could not be started as well as one that hangs: both make this fail,
    // so the exit code below belongs to a finished run.
    QVERIFY(minisign.waitForFinished(30'000));
    QCOMPARE(minisign.exitStatus() == QProcess::NormalExit && minisign.exitCode() == 0, minisignTakes);
}

// The timestamp counts only as a field of its own, at the start of the comment or after a space or
// tab, and its value must be digits alone. Anything else gives no timestamp at all, not zero, so
// that a malformed comment is not mistaken for a very old one.
void tst_Signature::trustedCommentTimestamps_data()
{
    QTest::addColumn<QByteArray>("comment");
    QTest::addColumn<bool>("hasTimestamp");
    QTest::addColumn<quint64>("seconds");

    QTest::newRow("minisign's own") << QByteArray("timestamp:1798160834\tfile:update.zip\thashed") << true
                                    << quint64(1798160834);
    QTest::newRow("among the publisher's own words")
        << QByteArray("release 2.1 timestamp:1700000000 stable") << true << quint64(1700000000);
    // With two fields the first one wins, even though the second is larger.
    QTest::newRow("the first of two") << QByteArray("timestamp:7 timestamp:9") << true << quint64(7);
    // Nineteen nines lie above the largest signed 64-bit number, 9223372036854775807, so reading
    // the value through a signed type would lose this row.
    QTest::newRow("the largest that fits")
        << QByteArray("timestamp:9999999999999999999") << true << quint64(9999999999999999999ULL);
    QTest::newRow("none") << QByteArray("Vantrel package, release 1") << false << quint64(0);
    QTest::newRow("a field that ends in the name") << QByteArray("mytimestamp:5") << false << quint64(0);
    QTest::newRow("no number") << QByteArray("timestamp:soon\tfile:update.zip") << false << quint64(0);
    QTest::newRow("no value") << QByteArray("timestamp:\tfile:update.zip") << false << quint64(0);
    QTest::newRow("a sign") << QByteArray("timestamp:-5") << false << quint64(0);
    // This is 2 to the power of 64, one more than a quint64 can hold. It must be reported as no
    // timestamp; wrapped around, it would read as 0.
    QTest::newRow("too many digits") << QByteArray("timestamp:18446744073709551616") << false << quint64(0);
}

// Sets trustedComment on an otherwise empty PackageSignature, so timestamp() is shown to depend on
// the comment alone. No signature is verified here, and seconds is compared only where a timestamp
// is expected.
void tst_Signature::trustedCommentTimestamps()
{
    QFETCH(QByteArray, comment);
    QFETCH(bool, hasTimestamp);
    QFETCH(quint64, seconds);
    PackageSignature signature;
    signature.trustedComment = comment;
    const std::optional<quint64> timestamp = signature.timestamp();
    QCOMPARE(timestamp.has_value(), hasTimestamp);
    if (hasTimestamp) {
        QCOMPARE(*timestamp, seconds);
    }
}

// Every entry names two fixtures with a space between them, and the test splits them there. The
// rows cover equal timestamps, which are taken, the order of signatures across two keys, and
// signatures without a timestamp, which are taken but do not lower what was recorded before.
void tst_Signature::keptSignatureRefusesAnOlderPackage_data()
{
    QTest::addColumn<QString>("key");
    // Downloads in a row, each "signature package"; all but the last are taken.
    QTest::addColumn<QByteArrayList>("downloads");
    QTest::addColumn<bool>("lastTaken");

    const QString bothKeys = keys({"first", "second"});
    QTest::newRow("newer, then older") << firstKey()
                                       << QByteArrayList{"newer.minisig update.zip", "older.minisig older.zip"}
                                       << false;
    QTest::newRow("minisign's own trusted comment, then older")
        << firstKey() << QByteArrayList{"prehashed.minisig update.zip", "older.minisig older.zip"} << false;
    QTest::newRow("the same package twice")
        << firstKey() << QByteArrayList{"newer.minisig update.zip", "newer.minisig update.zip"} << true;
    QTest::newRow("older by a second key after newer by the first")
        << bothKeys << QByteArrayList{"newer.minisig update.zip", "older-second-key.minisig older.zip"} << false;
    // The key may change as long as time goes forward; the floor is shared by the keys and not
    // kept for each one.
    QTest::newRow("newer by a second key after the first's")
        << bothKeys << QByteArrayList{"newer.minisig update.zip", "newest-second-key.minisig update.zip"} << true;
    // Only the last signature is kept: the floor keeps what the first key
    // signed once the second key's package replaced it.
    QTest::newRow("keys in turn: the first key's older package after the second key's newer one")
        << bothKeys
        << QByteArrayList{"newer.minisig update.zip", "newest-second-key.minisig update.zip", "older.minisig older.zip"}
        << false;
    QTest::newRow("no timestamp after a timestamped one")
        << firstKey() << QByteArrayList{"newer.minisig update.zip", "no-timestamp.minisig older.zip"} << true;
    QTest::newRow("older after one without a timestamp")
        << firstKey() << QByteArrayList{"no-timestamp.minisig older.zip", "older.minisig older.zip"} << true;
    // The middle download replaces the kept signature by one without a timestamp. Only the floor
    // file still knows the first timestamp, so this row fails if the floor is dropped or emptied
    // when an undated package is taken.
    QTest::newRow("older after one without a timestamp that followed a newer one")
        << firstKey()
        << QByteArrayList{"newer.minisig update.zip", "no-timestamp.minisig older.zip", "older.minisig older.zip"}
        << false;
}

// Downloads in a row: what the earlier ones kept decides whether the last
// package is fetched at all. The floor file holds the newest timestamp taken.
void tst_Signature::keptSignatureRefusesAnOlderPackage()
{
    // One StepThree serves the whole row, so its folder and the server's request counts build up
    // over the downloads. The three variables below follow what the folder should hold and change
    // only after a download that must be taken.
    QFETCH(QString, key);
    QFETCH(QByteArrayList, downloads);
    QFETCH(bool, lastTaken);

    StepThree step(quickRetries(), {}, {}, withKey(key));
    QByteArray keptSignature;
    QByteArray keptPackage;
    std::optional<quint64> newest;
    for (qsizetype at = 0; at < downloads.size(); ++at) {
        const QByteArrayList names = downloads[at].split(' ');
        const QByteArray signature = fixture(names[0].constData());
        const QByteArray package = fixture(names[1].constData());
        // The page has finished its earlier download by now and has to be brought back to the step
        // where an update can start. The first round begins there already.
        if (at > 0) {
            step.reachStepThree();
        }
        step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(signature));
        step.update(package);
        if (at + 1 < downloads.size() || lastTaken) {
            verifyFinished(step.page());
            keptSignature = signature;
            keptPackage = package;
            // An undated signature leaves newest alone, and the maximum keeps it from falling. For
            // a dated package followed by an undated one, the kept signature is thus the second
            // but the expected floor is still the first one's number.
            if (const std::optional<quint64> signedAt = PackageSignature::parse(signature)->timestamp()) {
                newest = std::max(newest.value_or(0), *signedAt);
            }
        }
    }

    if (lastTaken) {
        QCOMPARE(step.server.requestCount("/update.zip"), downloads.size());
    } else {
        // Finish stays offered for the package that an earlier run fetched.
        QCOMPARE(step.page().Label3.Caption(), QStringLiteral("Download Failed"));
        QVERIFY2(explanation(step.page()).contains(olderPackageOffered), qPrintable(explanation(step.page())));
        QVERIFY(step.page().cmdFin.Enabled());
        // The refused package was never requested: with three downloads and the last one refused,
        // the count is 2. The decision comes from the timestamp in its signature.
        QCOMPARE(step.server.requestCount("/update.zip"), downloads.size() - 1);
    }
    QCOMPARE(readFile(step.zipPath()), keptPackage);
    QCOMPARE(readFile(keptPath(step.folder)), keptSignature);
    QCOMPARE(readFile(floorPath(step.folder)),
             newest ? "timestamp:" + QByteArray::number(*newest) + '\n' : QByteArray());
    QCOMPARE(strayFiles(QDir(step.folder), packageAndSignature), QStringList());
}

// The offered package stays the same throughout, so each row's outcome follows from the two files
// laid down beforehand. A file that cannot be relied on must not block the update, and a valid one
// must not be overruled by an earlier floor.
void tst_Signature::keptFileThatIsNoSignature_data()
{
    QTest::addColumn<QByteArray>("kept");  // the kept signature file; empty: none
    QTest::addColumn<QByteArray>("floor"); // the floor file; empty: none
    QTest::addColumn<bool>("taken");

    // The package offered is older.zip, signed at 1700000000.
    const QByteArray newer = fixture("newer.minisig");
    QTest::newRow("the newer package's signature") << newer << QByteArray() << false;
    QTest::newRow("empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("garbage") << QByteArray("<html><body>Not here</body></html>\n") << QByteArray() << true;
    QTest::newRow("the newer signature cut short") << newer.left(newer.size() / 2) << QByteArray() << true;
    // The later timestamp is not covered by the comment's signature. If it were believed,
    // 1900000000 would shut out the offered 1700000000, so the kept file has to be verified before
    // its timestamp is used.
    QTest::newRow("the newer signature with a later timestamp written in")
        << withTrustedComment(newer, "timestamp:1900000000\tfile:update.zip\thashed") << QByteArray() << true;
    // The signature at its head is genuine and would refuse the older package. It is passed over
    // for its length alone.
    QTest::newRow("longer than a signature file")
        << newer + QByteArray(maxSignatureFileBytes, '\n') << QByteArray() << true;
    // The floor file holds the newest timestamp taken, from any key.
    QTest::newRow("a later floor, no signature") << QByteArray() << QByteArray("timestamp:1700000100\n") << false;
    QTest::newRow("a later floor, with CR LF") << QByteArray() << QByteArray("timestamp:1700000100\r\n") << false;
    // Equal is not older: 1700000000 against a floor of 1700000000 is taken, while a floor of
    // 1700000100 refuses it. A strict comparison the other way would stop the same package from
    // being fetched twice.
    QTest::newRow("the offered package's own floor") << QByteArray() << QByteArray("timestamp:1700000000\n") << true;
    QTest::newRow("an earlier floor") << QByteArray() << QByteArray("timestamp:1600000000\n") << true;
    // The two sources are combined and the later one decides. The floor alone, 1600000000, would
    // let the package through; the kept signature does not.
    QTest::newRow("an earlier floor beside the newer signature")
        << newer << QByteArray("timestamp:1600000000\n") << false;
    // An unreadable floor falls back to the kept signature.
    QTest::newRow("a damaged floor beside the newer signature") << newer << QByteArray("timestamp:17000x\n") << false;
    QTest::newRow("a damaged floor alone") << QByteArray() << QByteArray("timestamp:1700000100 and more\n") << true;
    // The line is 20 bytes and the padding 100, which makes 120. Its number would refuse the
    // package if it were read, so being taken shows that the file was rejected for its length.
    QTest::newRow("a floor longer than a floor file")
        << QByteArray() << QByteArray("timestamp:1700000100") + QByteArray(100, '\n') << true;
}

// A kept file that is no signature of one of the program's keys whose
// trusted comment holds says nothing; the floor file, where it can be read,
// holds what the signatures taken before said.
void tst_Signature::keptFileThatIsNoSignature()
{
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, floor);
    QFETCH(bool, taken);

    StepThree step(quickRetries(), {}, {}, withKey(firstKey()));
    const QByteArray earlier("the package of an earlier run");
    writeFile(step.zipPath(), earlier);
    // Written even when kept is empty, so those rows start with an empty signature file. The floor
    // file below is created only when a row gives it content.
    writeFile(keptPath(step.folder), kept);
    if (!floor.isEmpty()) {
        writeFile(floorPath(step.folder), floor);
    }
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(fixture("older.minisig")));
    step.update(fixture("older.zip"));

    if (taken) {
        verifyFinished(step.page());
    } else {
        verifyFailed(step.page(), olderPackageOffered);
    }
    // A taken package replaces all three files together, and the floor then holds its own
    // timestamp even where a damaged or earlier floor stood before. A refused one leaves all three
    // as they were, including a damaged floor.
    QCOMPARE(readFile(step.zipPath()), taken ? fixture("older.zip") : earlier);
    QCOMPARE(readFile(keptPath(step.folder)), taken ? fixture("older.minisig") : kept);
    QCOMPARE(readFile(floorPath(step.folder)), taken ? QByteArray("timestamp:1700000000\n") : floor);
    QCOMPARE(strayFiles(QDir(step.folder), packageAndSignature), QStringList());
}

// Both kept files are read before the download, so either name can be in the way. The kinds differ
// in how they fail: opening a pipe can wait for a writer, a device can be read without end, and a
// folder cannot be read as a file.
void tst_Signature::keptFileThatIsNoPlainFileIsRefusedAtOnce_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("what"); // "pipe", "folder" or "device"
    QTest::newRow("update.zip.minisig is a pipe") << "update.zip.minisig"
                                                  << "pipe";
    QTest::newRow("update.zip.floor is a pipe") << "update.zip.floor"
                                                << "pipe";
    QTest::newRow("update.zip.minisig is a link to a device") << "update.zip.minisig"
                                                              << "device";
    QTest::newRow("update.zip.minisig is a folder") << "update.zip.minisig"
                                                    << "folder";
    QTest::newRow("update.zip.floor is a folder") << "update.zip.floor"
                                                  << "folder";
}

// A pipe in the program folder would hold any open until a writer came:
// the page says at once which file is in the way, nothing is fetched, and
// the earlier files stay.
void tst_Signature::keptFileThatIsNoPlainFileIsRefusedAtOnce()
{
    QFETCH(QString, name);
    QFETCH(QString, what);
    StepThree step(quickRetries(), {}, {}, withKey(firstKey()));
    const QByteArray earlier("the package of an earlier run");
    writeFile(step.zipPath(), earlier);
    const QString path = QDir(step.folder).filePath(name);
#ifndef Q_OS_WIN
    // Declared out here and filled only for a pipe, so that it lives through step.update() and
    // until the function returns. Inside the branch it would be gone before the page touches the
    // pipe.
    std::optional<PipeUnblocker> unblock;
#endif
    if (what == QLatin1String("folder")) {
        // The folder gets content, so it cannot be cleared away by removing an empty directory,
        // and the note inside shows afterwards that nothing was deleted.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        writeFile(path + QStringLiteral("/inside/notes.txt"), "kept");
    } else {
#ifdef Q_OS_WIN
        QSKIP("pipes and devices in a folder are POSIX file systems'");
#else
        if (what == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            unblock.emplace(QFile::encodeName(path));
        } else {
            // Reading /dev/zero never reaches an end, so code that read the file whole before
            // checking its kind would not come back. The link also means that the check must look
            // at the target and not just at the link.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        }
#endif
    }
    // Both answers are good ones, so the file in the way is the only reason left for the update to
    // fail.
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(fixture("newer.minisig")));
    step.server.setResponse("/update.zip", MiniHttpServer::ok(fixture("update.zip")));

    QElapsedTimer clock;
    clock.start();
    step.update();
    const qint64 took = clock.elapsed();

    // The limit lies far above the time needed to look at a file's kind. A wait that is ended from
    // outside, as for a pipe, has to show up as a longer time to be caught here.
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("the page took %1 ms").arg(took)));
    verifyWriteFailed(step.page(), step.folder,
                      what == QLatin1String("folder") ? QStringLiteral("it is a folder, not a file")
                                                      : QStringLiteral("it is not a plain file"),
                      name);
    QCOMPARE(step.server.requestCount("/update.zip"), 0);
    QCOMPARE(readFile(step.zipPath()), earlier);
    if (what == QLatin1String("folder")) {
        QCOMPARE(readFile(path + QStringLiteral("/inside/notes.txt")), QByteArray("kept"));
    }
    QCOMPARE(strayFiles(QDir(step.folder), {QStringLiteral("update.zip"), name}), QStringList());
}

// The faults strike at successive points, since the floor is written first, the signature next and
// update.zip is replaced last. Rows with and without earlier files tell apart the two ways back:
// restoring an old file and removing a new one.
void tst_Signature::keptSignatureWriteFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("earlierKept");  // an earlier signature beside update.zip
    QTest::addColumn<bool>("earlierFloor"); // an earlier floor beside update.zip
    QTest::addColumn<QString>("failing");   // the file the page names; empty: none fails
    QTest::newRow("disk full when the floor is written")
        << "disk full at the floor" << true << true << "update.zip.floor";
    // A floor that replaces an earlier one frees its page again: the disk
    // fills at the signature only when the floor is a new file.
    QTest::newRow("disk full when the signature is written")
        << "disk full at the signature" << true << false << "update.zip.minisig";
    QTest::newRow("disk full when the first signature is written")
        << "disk full at the signature" << false << false << "update.zip.minisig";
    QTest::newRow("update.zip.minisig is a link to a file") << "link" << true << false << "";
    QTest::newRow("update.zip not replaced after the signature was kept")
        << "replace fails" << true << true << "update.zip";
    QTest::newRow("update.zip not replaced after the first signature was kept")
        << "replace fails" << false << false << "update.zip";
}

// The floor and the signature file are written whole or not at all, and a
// package that does not replace update.zip leaves the earlier ones in place.
void tst_Signature::keptSignatureWriteFaults()
{
    // The floor set up here, 1600000000, is below the offered signature's timestamp, so the update
    // is not refused for its age and gets as far as the write that is meant to fail.
    QFETCH(QString, fault);
    QFETCH(bool, earlierKept);
    QFETCH(bool, earlierFloor);
    QFETCH(QString, failing);
    const QByteArray earlier("the package of an earlier run");
    const QByteArray earlierSignature = fixture("older.minisig");
    const QByteArray floorBefore("timestamp:1600000000\n");
    const QByteArray package = fixture("update.zip");
    const QByteArray signature = fixture("newer.minisig");

    // Three places: plain is the program folder unless a small disk is mounted for the row, and
    // elsewhere holds the link's target. They and disk are declared before step and so are
    // destroyed after it.
    QTemporaryDir plain;
    QTemporaryDir elsewhere;
    std::optional<ScratchFileSystem> disk;
    QString folder = plain.path();
    if (fault.startsWith(QLatin1String("disk full"))) {
#ifdef Q_OS_WIN
        QSKIP("a full disk is shown on a small tmpfs, a Linux file system");
#else
        // Room for the earlier files and the package's temporary file, and
        // for the floor's when the signature is to fail, and not one page more.
        const qint64 page = ::sysconf(_SC_PAGESIZE);
        const auto pages = [page](qint64 bytes) {
            // Rounds up to whole pages, because tmpfs hands out space by the page. With pages of
            // 4096 bytes, 20 bytes take (20 + 4095) / 4096 = 1 page, 4096 bytes also 1, and 4097
            // bytes 2.
            return (bytes + page - 1) / page;
        };
        qint64 room = pages(earlier.size()) + pages(package.size());
        if (earlierKept) {
            room += pages(earlierSignature.size());
        }
        if (earlierFloor) {
            room += pages(floorBefore.size());
        }
        // The extra page goes to the new floor file, so the signature's write is the first to find
        // no room. Without it the disk would already be full at the floor and the page would name
        // the wrong file.
        if (fault == QLatin1String("disk full at the signature")) {
            room += 1;
        }
        disk.emplace("size=" + QByteArray::number(room * page));
        if (!disk->mounted()) {
            QSKIP(qPrintable(QStringLiteral("a full disk is shown on a small tmpfs: %1").arg(disk->problem())));
        }
        folder = disk->path();
#endif
    }
    const QString zip = QDir(folder).filePath(QStringLiteral("update.zip"));
    const QString kept = keptPath(folder);
    const QString floor = floorPath(folder);
    const QString linkTarget = elsewhere.filePath(QStringLiteral("target"));
    writeFile(zip, earlier);
    if (fault == QLatin1String("link")) {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes a shell shortcut on Windows, not a symbolic link");
#endif
        writeFile(linkTarget, earlierSignature);
        // The kept name is a link to a file in another folder. Writing through it would change
        // that file; putting a new file in place of the name removes only the link.
        QVERIFY(QFile::link(linkTarget, kept));
    } else if (earlierKept) {
        writeFile(kept, earlierSignature);
    }
    if (earlierFloor) {
        writeFile(floor, floorBefore);
    }

    StepThree step(quickRetries(), {}, folder, withKey(firstKey()));
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(signature));
    MiniHttpServer::Response answer = MiniHttpServer::ok(package);
    if (fault == QLatin1String("replace fails")) {
        // A folder takes update.zip's name while the package arrives, in
        // pieces, so that only the rename at the end fails.
        answer.pieceBytes = 16;
        // The first request for the package is the moment to act: the signature has arrived by
        // then and the page has passed its checks of the folder. Doing this before the update
        // would test an obstacle found at the start instead.
        once(
            &step.server, [&] { return step.server.requestCount("/update.zip") > 0; },
            [&] {
                QFile::remove(zip);
                QDir().mkpath(zip + QStringLiteral("/inside"));
            });
    }
    // The answer is handed over only now, after the branch above may have set its piece size.
    step.server.setResponse("/update.zip", answer);
    step.update();

    if (failing.isEmpty()) {
        verifyFinished(step.page());
        // The name must now be a plain file with the new signature, while the target still has the
        // old bytes. The last check also catches a temporary file made next to the target instead
        // of in the program folder.
        QVERIFY(!QFileInfo(kept).isSymLink());
        QCOMPARE(readFile(kept), signature);
        QCOMPARE(readFile(linkTarget), earlierSignature);
        QCOMPARE(strayFiles(QDir(elsewhere.path()), {QStringLiteral("target")}), QStringList());
    } else {
        verifyWriteFailed(step.page(), folder,
                          fault.startsWith(QLatin1String("disk full")) ? QStringLiteral("no space left on device")
                                                                       : QString(),
                          failing);
        if (fault == QLatin1String("replace fails")) {
            QVERIFY(QFileInfo(zip).isDir());
        } else {
            QCOMPARE(readFile(zip), earlier);
        }
        // Existence is checked apart from content, because an empty file left behind would compare
        // equal to the empty array expected for a missing one. In the rows where the replacement
        // fails, both files had already been written, so this shows that they are put back or
        // removed.
        QCOMPARE(QFileInfo::exists(kept), earlierKept);
        QCOMPARE(readFile(kept), earlierKept ? earlierSignature : QByteArray());
        QCOMPARE(QFileInfo::exists(floor), earlierFloor);
        QCOMPARE(readFile(floor), earlierFloor ? floorBefore : QByteArray());
    }
    QCOMPARE(strayFiles(QDir(folder), packageAndSignature), QStringList());
}

// A build without a public key speaks as it always did: one request, for
// the package, over http.
// The signature comes through the same transfer as the package, under its
// rules: a server that takes the connection and sends nothing is silent, not
// slow, and the package is never asked for.
void tst_Signature::signatureServerThatNeverAnswersTimesOut()
{
    // The windows set below are short to keep the test quick: each try ends after about one second
    // without data. The order matters, since a time-out shorter than the low-speed window would
    // end the tries first and leave that window untested.
    InetSettings inet = quickRetries();
    // libcurl's low-speed window ends each try before the time-out does.
    inet.requestTimeout = std::chrono::seconds(2);
    inet.lowSpeedTime = std::chrono::seconds(1);
    StepThree step(inet, {}, {}, withKey(firstKey()));
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::silent());

    step.update(fixture("update.zip"));

    verifyFailed(step.page(), QStringLiteral("timed out"));
    // The whole text is compared because the number of tries is part of it: a silent server is
    // tried again like any other failed transfer, and four tries are made before the page gives
    // up.
    QCOMPARE(explanation(step.page()), QStringLiteral("The download failed after 4 tries: timed out. Check your "
                                                      "connection, then click Update to try again."));
    QCOMPARE(step.server.requestCount("/update.zip"), 0);
}

// Uses a default StepThree without withKey. The server does offer a valid signature, so a count of
// 0 shows that it was not asked for, and no signature file may appear beside the package.
void tst_Signature::withoutAKeyNoSignatureIsAskedFor()
{
    const QByteArray package = fixture("update.zip");
    StepThree step;
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(fixture("prehashed.minisig")));
    QVERIFY(step.page().downloadAddress().startsWith(QStringLiteral("http://")));
    step.update(package);

    verifyFinished(step.page());
    QCOMPARE(step.server.requestCount("/update.zip"), 1);
    QCOMPARE(step.server.requestCount("/update.zip.minisig"), 0);
    QVERIFY(!QFileInfo::exists(keptPath(step.folder)));
}

// Crosses the two signature formats with the two ways a server can answer a resumed request, which
// makes four rows. A prehashed signature is made over a hash of the package and a legacy one over
// the package itself, so each has its own way of going wrong when a download is pieced together.
void tst_Signature::brokenDownloadIsCheckedWhole_data()
{
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<bool>("rangeHonoured"); // the second answer goes on from the cut; otherwise starts again
    for (const char *form : {"prehashed", "legacy"}) {
        const QByteArray file = fixture((QByteArray(form) + ".minisig").constData());
        QTest::addRow("%s, continued by a 206", form) << file << true;
        QTest::addRow("%s, started again by a 200", form) << file << false;
    }
}

// Both files are cut once on their way. The signature is checked over the
// package as it stands in the end: the bytes before the cut and after it,
// or only those of the answer that started again.
void tst_Signature::brokenDownloadIsCheckedWhole()
{
    QFETCH(QByteArray, signatureFile);
    QFETCH(bool, rangeHonoured);
    using R = MiniHttpServer;
    const QByteArray package = fixture("update.zip");
    // Whole-number division gives a point inside the package. For 1000 bytes the cut is at 400:
    // the second request asks for "bytes=400-", and a 206 carries 600 bytes as "bytes
    // 400-999/1000".
    const qint64 cut = package.size() * 2 / 5;
    StepThree step(quickRetries(), {}, {}, withKey(firstKey()));
    // The index counts the requests for this path from 0, so the first answer breaks off after 40
    // bytes and the next is whole. Storing or parsing the first piece would fail the comparison
    // with the full signature below.
    step.server.setResponder("/update.zip.minisig", [signatureFile](const R::Request &, int index) {
        return index == 0 ? R::truncated(signatureFile, 40) : R::ok(signatureFile);
    });
    // Captures by reference, which holds because package, cut and rangeHonoured are all declared
    // before step and so outlive its server.
    step.server.setResponder("/update.zip", [&](const R::Request &request, int index) {
        R::Response whole{
            R::head(200, "OK", {{"ETag", "\"signed\""}, {"Content-Length", QByteArray::number(package.size())}}),
            package};
        if (index == 0) {
            // The header still announces the full length while only cut bytes are sent, so the
            // client can tell that the answer was broken off and not complete.
            whole.sendBytes = cut;
            return whole;
        }
        // The full package is also the answer to a range other than the expected one. With a 200
        // the client has to drop the bytes it already holds; keeping them would put the first 400
        // of 1000 bytes in the file twice.
        if (!rangeHonoured || request.header("Range") != "bytes=" + QByteArray::number(cut) + '-') {
            return whole;
        }
        const QByteArray rest = package.mid(cut);
        return R::Response{
            R::head(206, "Partial Content",
                    {{"ETag", "\"signed\""},
                     {"Content-Range", "bytes " + QByteArray::number(cut) + '-' + QByteArray::number(package.size() - 1)
                                           + '/' + QByteArray::number(package.size())},
                     {"Content-Length", QByteArray::number(rest.size())}}),
            rest};
    });

    step.update();

    verifyFinished(step.page());
    QCOMPARE(readFile(step.zipPath()), package);
    QCOMPARE(readFile(keptPath(step.folder)), signatureFile);
    QCOMPARE(step.server.requestCount("/update.zip.minisig"), 2);
    const QList<R::Request> requests = step.server.requests("/update.zip");
    QCOMPARE(requests.size(), 2);
    // The resumed request must carry the ETag of the first answer, quotes included. It ties the
    // rest to the same version of the file: by HTTP's rules a server whose file has changed then
    // sends it whole instead of a range.
    QCOMPARE(requests[1].header("If-Range"), QByteArray("\"signed\""));
    QCOMPARE(strayFiles(QDir(step.folder), packageAndSignature), QStringList());
}

// Supplies main() and runs the class. The include after it is needed because the Q_OBJECT class is
// defined in a source file, so moc's output has to be compiled together with it.
QTEST_MAIN(tst_Signature)
#include "tst_signature.moc"
