#include "platform/blake2b.h"
#include "platform/package_store.h"
#include "support/packages.h"
#include "support/signed_packages.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace vantrel;
using namespace vantrel::test;

#ifdef Q_OS_LINUX
// This test program is linked with --wrap for rename: the store's renames
// come through here, which records the name each one gives and, as update.zip
// takes its new content, what the floor and the signature file hold then,
// which is what a crash at that moment would leave beside the earlier package.
extern "C" int __real_rename(const char *from, const char *to);

namespace {

struct Renames
{
    bool watching = false;
    QStringList names;
    QByteArray floorAtPackage;
    QByteArray signatureAtPackage;
} renames;

} // namespace

extern "C" int __wrap_rename(const char *from, const char *to)
{
    if (renames.watching) {
        const QString target = QFile::decodeName(to);
        renames.names << QFileInfo(target).fileName();
        if (renames.names.last() == QLatin1String("update.zip")) {
            renames.floorAtPackage = readFile(target + QStringLiteral(".floor"));
            renames.signatureAtPackage = readFile(target + QStringLiteral(".minisig"));
        }
    }
    return __real_rename(from, to);
}
#endif

// The store on its own, without a window, on the thread of the test: the
// order in which its files take their places, and what a failure on the way
// leaves of them.
class tst_PackageStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void filesTakeTheirPlacesInTheSafeOrder_data();
    void filesTakeTheirPlacesInTheSafeOrder();
    void failureLeavesTheEarlierFiles_data();
    void failureLeavesTheEarlierFiles();
    void writtenHashFollowsAStartOver_data();
    void writtenHashFollowsAStartOver();

private:
    std::optional<SignedPackages> m_signed;
};

namespace {

struct Folder
{
    QTemporaryDir dir;
    QString zip = dir.filePath(QStringLiteral("update.zip"));
    QString signature = zip + QStringLiteral(".minisig");
    QString floor = zip + QStringLiteral(".floor");
};

// The package's bytes in pieces, as a transfer hands them on.
Result writeInPieces(PackageStore &store, const QByteArray &package)
{
    for (qsizetype at = 0; at < package.size(); at += 1000) {
        if (const Result written
            = store.write(package.constData() + at, std::min<qsizetype>(1000, package.size() - at));
            !written) {
            return written;
        }
    }
    return {};
}

} // namespace

void tst_PackageStore::initTestCase()
{
    m_signed.emplace();
    if (!m_signed->problem().isEmpty()) {
        QSKIP(qPrintable(m_signed->problem()));
    }
}

void tst_PackageStore::filesTakeTheirPlacesInTheSafeOrder_data()
{
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<QByteArray>("signature"); // the fixture's name
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QByteArray>("earlierFloor"); // empty: none
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QByteArray>("floor"); // the floor file afterwards

    const QString floor = QStringLiteral("update.zip.floor");
    const QString signature = QStringLiteral("update.zip.minisig");
    const QString zip = QStringLiteral("update.zip");
    QTest::newRow("a signed package that raises the floor")
        << true << QByteArray("newer.minisig") << QByteArray("update.zip") << QByteArray("timestamp:1600000000\n")
        << QStringList{floor, signature, zip} << QByteArray("timestamp:1700000100\n");
    QTest::newRow("the first signed package")
        << true << QByteArray("newer.minisig") << QByteArray("update.zip") << QByteArray()
        << QStringList{floor, signature, zip} << QByteArray("timestamp:1700000100\n");
    QTest::newRow("a signed package at the floor")
        << true << QByteArray("newer.minisig") << QByteArray("update.zip") << QByteArray("timestamp:1700000100\n")
        << QStringList{signature, zip} << QByteArray("timestamp:1700000100\n");
    QTest::newRow("a signed package without a timestamp")
        << true << QByteArray("no-timestamp.minisig") << QByteArray("older.zip") << QByteArray("timestamp:1600000000\n")
        << QStringList{signature, zip} << QByteArray("timestamp:1600000000\n");
    QTest::newRow("an unsigned package") << false << QByteArray() << QByteArray("update.zip") << QByteArray()
                                         << QStringList{zip} << QByteArray();
}

// The floor and the signature take their places before the package does, so
// that a crash between the renames leaves them beside the earlier package,
// never the earlier ones beside the new package.
void tst_PackageStore::filesTakeTheirPlacesInTheSafeOrder()
{
#ifndef Q_OS_LINUX
    QSKIP("the renames are seen through the C library's rename, on Linux");
#else
    QFETCH(bool, signedBuild);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, package);
    QFETCH(QByteArray, earlierFloor);
    QFETCH(QStringList, order);
    QFETCH(QByteArray, floor);
    Folder folder;
    writeFile(folder.zip, "the package of an earlier run");
    if (!earlierFloor.isEmpty()) {
        writeFile(folder.floor, earlierFloor);
    }
    const QByteArray signatureFile = signedBuild ? m_signed->file(signature.constData()) : QByteArray();
    const QByteArray packageFile = m_signed->file(package.constData());
    PackageStore store(folder.zip, signedBuild ? m_signed->keys({"first"}) : QString());

    QVERIFY(store.begin(signatureFile));
    QVERIFY(writeInPieces(store, packageFile));
    renames = {};
    renames.watching = true;
    const Result stored = store.store();
    renames.watching = false;
    store.release();

    QVERIFY2(stored, qPrintable(stored.errorString()));
    QCOMPARE(renames.names, order);
    QCOMPARE(readFile(folder.zip), packageFile);
    QCOMPARE(renames.signatureAtPackage, signatureFile);
    QCOMPARE(readFile(folder.signature), signatureFile);
    QCOMPARE(renames.floorAtPackage, floor);
    QCOMPARE(readFile(folder.floor), floor);
    QCOMPARE(strayFiles(QDir(folder.dir.path()), {QStringLiteral("update.zip"), QStringLiteral("update.zip.minisig"),
                                                  QStringLiteral("update.zip.floor")}),
             QStringList());
#endif
}

void tst_PackageStore::failureLeavesTheEarlierFiles_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("earlierFiles"); // an earlier signature and floor beside update.zip
    QTest::addColumn<Result::Kind>("kind");
    QTest::addColumn<QString>("file"); // the file the failure names

    using Kind = Result::Kind;
    for (const bool earlier : {true, false}) {
        const char *beside = earlier ? "earlier files beside it" : "no earlier files";
        QTest::addRow("update.zip cannot be replaced, %s", beside)
            << "update.zip" << earlier << Kind::Write << "update.zip";
        QTest::addRow("update.zip.minisig cannot be replaced, %s", beside)
            << "update.zip.minisig" << earlier << Kind::Write << "update.zip.minisig";
        QTest::addRow("update.zip.floor cannot be replaced, %s", beside)
            << "update.zip.floor" << earlier << Kind::Write << "update.zip.floor";
    }
    QTest::newRow("cancelled before the replace") << "cancel" << true << Kind::Cancelled << "";
    QTest::newRow("not a zip archive") << "not a zip" << true << Kind::Package << "";
    QTest::newRow("the package changed on its way") << "changed" << true << Kind::Package << "";
}

// Whatever stops the store on its way, update.zip, the signature and the
// floor are what they were: a file it replaced is put back, one it made is
// removed, and no temporary file stays.
void tst_PackageStore::failureLeavesTheEarlierFiles()
{
    QFETCH(QString, fault);
    QFETCH(bool, earlierFiles);
    QFETCH(Result::Kind, kind);
    QFETCH(QString, file);
    Folder folder;
    const QByteArray earlierPackage("the package of an earlier run");
    const QByteArray earlierSignature = m_signed->file("older.minisig");
    const QByteArray earlierFloor("timestamp:1700000000\n");
    writeFile(folder.zip, earlierPackage);
    if (earlierFiles) {
        writeFile(folder.signature, earlierSignature);
        writeFile(folder.floor, earlierFloor);
    }
    QByteArray package = m_signed->file("update.zip");
    if (fault == QLatin1String("not a zip")) {
        package = "<html><body>Welcome</body></html>";
    } else if (fault == QLatin1String("changed")) {
        package[100] = char(package[100] ^ 0x20);
    }
    PackageStore store(folder.zip, m_signed->keys({"first"}));
    QVERIFY(store.begin(m_signed->file("newer.minisig")));
    QVERIFY(writeInPieces(store, package));
    // A folder takes the name of the file whose replace is to fail, once the
    // store has read what was there.
    const QString blocked = QDir(folder.dir.path()).filePath(fault);
    const bool blocks = fault.startsWith(QLatin1String("update.zip"));
    if (blocks) {
        QFile::remove(blocked);
        QVERIFY(QDir().mkpath(blocked + QStringLiteral("/inside")));
    } else if (fault == QLatin1String("cancel")) {
        store.cancel();
    }

    const Result stored = store.store();
    store.release();

    QCOMPARE(stored.kind(), kind);
    QCOMPARE(stored.file(), file);
    const auto verifyEarlier = [&](const QString &path, const QByteArray &bytes, bool existed) {
        if (path == blocked) {
            QVERIFY(QFileInfo(path).isDir());
        } else if (existed) {
            QCOMPARE(readFile(path), bytes);
        } else {
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        }
    };
    verifyEarlier(folder.zip, earlierPackage, true);
    verifyEarlier(folder.signature, earlierSignature, earlierFiles);
    verifyEarlier(folder.floor, earlierFloor, earlierFiles);
    QCOMPARE(strayFiles(QDir(folder.dir.path()), {QStringLiteral("update.zip"), QStringLiteral("update.zip.minisig"),
                                                  QStringLiteral("update.zip.floor")}),
             QStringList());
}

// The hash of what was written, as a package built from a kept one is
// checked, goes on after a start over: the bytes written after it are hashed
// afresh, and a signature still holds over them.
void tst_PackageStore::writtenHashFollowsAStartOver_data()
{
    QTest::addColumn<bool>("signedBuild");
    QTest::newRow("signed") << true;
    QTest::newRow("unsigned") << false;
}

void tst_PackageStore::writtenHashFollowsAStartOver()
{
    QFETCH(bool, signedBuild);
    Folder folder;
    const QByteArray package = m_signed->file("update.zip");
    const QByteArray other = m_signed->file("older.zip");
    PackageStore store(folder.zip, signedBuild ? m_signed->keys({"first"}) : QString());
    QVERIFY(store.begin(signedBuild ? m_signed->file("prehashed.minisig") : QByteArray()));
    store.hashAsWritten();

    QVERIFY(writeInPieces(store, other));
    QCOMPARE(store.writtenHash(), Blake2b().hash(other));
    QVERIFY(store.startOver());
    QVERIFY(writeInPieces(store, package));
    QCOMPARE(store.writtenHash(), Blake2b().hash(package));
    const Result stored = store.store();
    store.release();

    QVERIFY2(stored, qPrintable(stored.errorString()));
    QCOMPARE(readFile(folder.zip), package);
}

QTEST_GUILESS_MAIN(tst_PackageStore)
#include "tst_package_store.moc"
