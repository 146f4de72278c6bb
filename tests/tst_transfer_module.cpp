// Where the Linux program finds the module that holds its transfer, and
// what a download says when that module is missing or is not the one meant.
#include "platform/posix/transfer_module.h"
#include "platform/reasons.h"
#include "vantrel/config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

using vantrel::Reason;
using vantrel::Result;
using vantrel::transferModuleName;

Q_DECLARE_METATYPE(Reason)

namespace {

// The module as the build made it, beside the program in the build tree.
QString builtModule()
{
    return QStringLiteral(VANTREL_BINARY_DIR "/") + QLatin1String(transferModuleName);
}

// A shared object that is not the transfer's: the zlib the test links.
QString otherLibrary()
{
    Dl_info info{};
    return dladdr(reinterpret_cast<void *>(&zlibVersion), &info) && info.dli_fname ? QFile::decodeName(info.dli_fname)
                                                                                   : QString();
}

} // namespace

class tst_TransferModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void programLooksBesideItselfFirst();
    void moduleThatIsNotTheOneMeantFailsTheDownload_data();
    void moduleThatIsNotTheOneMeantFailsTheDownload();
    void buildsModuleMakesTransfers();
    void moduleRefusesAProgramOfAnotherBuild();

private:
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_workingFolder;
};

void tst_TransferModule::init()
{
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
    m_workingFolder = QDir::currentPath();
}

void tst_TransferModule::cleanup()
{
    QVERIFY(QDir::setCurrent(m_workingFolder));
    m_scratch.reset();
}

void tst_TransferModule::programLooksBesideItselfFirst()
{
    // The tests run in the build tree, which names its own folder after the
    // program's.
    QCOMPARE(vantrel::transferModuleFolders(),
             QStringList({QCoreApplication::applicationDirPath(), QStringLiteral(VANTREL_BINARY_DIR)}));
}

void tst_TransferModule::moduleThatIsNotTheOneMeantFailsTheDownload_data()
{
    // Each row lays out the scratch folder's sub-folders (name: what
    // libvantrel-transfer.so in it is) and looks in the folders listed.
    QTest::addColumn<QStringList>("layout");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("fromWorkingFolder");
    QTest::addColumn<Reason>("reason");

    QTest::newRow("in none of the folders")
        << QStringList{QStringLiteral("empty:")} << QStringList{QStringLiteral("empty")} << false
        << Reason::TransferModuleMissing;
    QTest::newRow("no folder at all") << QStringList{} << QStringList{} << false << Reason::TransferModuleMissing;
    // A working folder is anyone's to fill: neither a relative folder nor an
    // empty one reaches the module planted there.
    QTest::newRow("only in the working folder")
        << QStringList{QStringLiteral("planted:built"), QStringLiteral("empty:")}
        << QStringList{QString(), QStringLiteral("."), QStringLiteral("planted/.."), QStringLiteral("empty")} << true
        << Reason::TransferModuleMissing;
    QTest::newRow("not a shared object") << QStringList{QStringLiteral("damaged:text")}
                                         << QStringList{QStringLiteral("damaged")} << false
                                         << Reason::TransferModuleNotLoaded;
    QTest::newRow("another library by its name")
        << QStringList{QStringLiteral("other:zlib")} << QStringList{QStringLiteral("other")} << false
        << Reason::TransferModuleNotLoaded;
    QTest::newRow("a folder by its name")
        << QStringList{QStringLiteral("folder:folder")} << QStringList{QStringLiteral("folder")} << false
        << Reason::TransferModuleNotLoaded;
    // The first module found is the one meant, even where a later folder
    // holds a good one.
    QTest::newRow("damaged before a good one")
        << QStringList{QStringLiteral("damaged:text"), QStringLiteral("good:built")}
        << QStringList{QStringLiteral("damaged"), QStringLiteral("good")} << false << Reason::TransferModuleNotLoaded;
}

void tst_TransferModule::moduleThatIsNotTheOneMeantFailsTheDownload()
{
    QFETCH(QStringList, layout);
    QFETCH(QStringList, folders);
    QFETCH(bool, fromWorkingFolder);
    QFETCH(Reason, reason);

    const QDir scratch(m_scratch->path());
    for (const QString &entry : layout) {
        const QString folder = entry.section(u':', 0, 0);
        const QString what = entry.section(u':', 1);
        QVERIFY(scratch.mkpath(folder));
        const QString module = scratch.filePath(folder + u'/' + QLatin1String(transferModuleName));
        if (what == QLatin1String("built")) {
            QVERIFY(QFile::copy(builtModule(), module));
        } else if (what == QLatin1String("zlib")) {
            QVERIFY(!otherLibrary().isEmpty());
            QVERIFY(QFile::copy(otherLibrary(), module));
        } else if (what == QLatin1String("text")) {
            QFile file(module);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a module\n");
        } else if (what == QLatin1String("folder")) {
            QVERIFY(scratch.mkpath(module));
        }
    }
    QStringList looked;
    for (const QString &folder : folders) {
        const bool relative = folder.isEmpty() || folder.startsWith(u'.') || folder.contains(QLatin1String("/.."));
        looked << (relative ? folder : scratch.filePath(folder));
    }
    if (fromWorkingFolder) {
        QVERIFY(QDir::setCurrent(scratch.filePath(QStringLiteral("planted"))));
    }

    const auto made = vantrel::loadTransferModule(looked);

    QVERIFY(!made);
    QCOMPARE(made.kind(), Result::Kind::System);
    QCOMPARE(made.errorString(), vantrel::failure(reason, QLatin1String(transferModuleName)).errorString());
}

void tst_TransferModule::buildsModuleMakesTransfers()
{
    const auto loaded = vantrel::loadTransferModule({m_scratch->path(), QStringLiteral(VANTREL_BINARY_DIR)});
    QVERIFY2(loaded.ok(), qPrintable(loaded.errorString()));
    const std::unique_ptr<vantrel::Transfer> transfer((*loaded)->makeTransfer());
    QVERIFY(transfer);
    transfer->prepare();
    transfer->wake();
}

void tst_TransferModule::moduleRefusesAProgramOfAnotherBuild()
{
    void *module = dlopen(QFile::encodeName(builtModule()).constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(module, dlerror());
    const auto entry = reinterpret_cast<vantrel::TransferModuleEntry>(dlsym(module, vantrel::transferModuleEntryName));
    QVERIFY(entry);
    QVERIFY(!entry(vantrel::transferRevision + 1, vantrel::config::version));
    QVERIFY(!entry(vantrel::transferRevision, "0.9.0.0"));
    QVERIFY(!entry(vantrel::transferRevision, nullptr));
    QVERIFY(entry(vantrel::transferRevision, vantrel::config::version));
}

QTEST_GUILESS_MAIN(tst_TransferModule)
#include "tst_transfer_module.moc"
