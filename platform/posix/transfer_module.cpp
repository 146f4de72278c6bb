#include "platform/posix/transfer_module.h"

#include "platform/log.h"
#include "platform/reasons.h"
#include "vantrel/config.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

// The folder that the build named for the program, defined where one did: in
// the build tree's tests and benchmarks, and in a host program through
// Vantrel's CMake package. The program itself defines none and finds the
// module beside itself, wherever its folder is unpacked.
extern "C" __attribute__((weak)) const char *const vantrel_transfer_module_folder;

namespace vantrel {

QStringList transferModuleFolders()
{
    QStringList folders;
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!program.isEmpty()) {
        folders << QFileInfo(program).absolutePath();
    }
    if (&vantrel_transfer_module_folder && vantrel_transfer_module_folder) {
        folders << QFile::decodeName(vantrel_transfer_module_folder);
    }
    return folders;
}

namespace {

Result ofAnotherBuild()
{
    qCWarning(logTransfer).noquote() << transferModuleName << "is of another build than the program" << config::version;
    return failure(Reason::TransferModuleNotLoaded, QLatin1String(transferModuleName));
}

} // namespace

ResultWith<TransferModule *> loadTransferModule(const QStringList &folders)
{
    const QString name = QLatin1String(transferModuleName);
    for (const QString &folder : folders) {
        // A relative folder would be looked up from the working folder, which
        // anyone may have made.
        if (!QDir::isAbsolutePath(folder)) {
            continue;
        }
        const QString path = QDir(folder).absoluteFilePath(name);
        if (!QFileInfo::exists(path)) {
            continue;
        }
        // The first module found is the one meant: a later folder's may be of
        // another build. Its symbols, libcurl's among them, stay its own,
        // whatever libcurl a host program links itself.
        QElapsedTimer loading;
        loading.start();
        void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            qCWarning(logTransfer).noquote() << "the transfer's module did not load:" << dlerror();
            return failure(Reason::TransferModuleNotLoaded, name);
        }
        const auto entry = reinterpret_cast<TransferModuleEntry>(dlsym(module, transferModuleEntryName));
        if (!entry) {
            qCWarning(logTransfer).noquote() << path << "has no" << transferModuleEntryName;
            return failure(Reason::TransferModuleNotLoaded, name);
        }
        TransferModule *offered = entry(transferRevision, config::version);
        if (!offered) {
            return ofAnotherBuild();
        }
        qCDebug(logTransfer).noquote() << QStringLiteral("%1 loaded from %2 in %3 ms")
                                              .arg(name, folder, QString::number(loading.nsecsElapsed() / 1e6, 'f', 1));
        return offered;
    }
    qCWarning(logTransfer).noquote() << name << "is in none of" << folders.join(QStringLiteral(", "));
    return failure(Reason::TransferModuleMissing, name);
}

ResultWith<TransferModule *> transferModule()
{
    // Looked for once: step 2's check asks at every tick.
    static const ResultWith<TransferModule *> loaded = loadTransferModule(transferModuleFolders());
    return loaded;
}

ResultWith<std::unique_ptr<Transfer>> makeTransfer()
{
    const ResultWith<TransferModule *> module = transferModule();
    if (!module) {
        return static_cast<const Result &>(module);
    }
    std::unique_ptr<Transfer> made((*module)->makeTransfer());
    if (!made) {
        return failure(Reason::TransferModuleNotLoaded, QLatin1String(transferModuleName));
    }
    return made;
}

} // namespace vantrel
