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

// The module from the first of folders that holds it, with the function
// named, in the form of Function. The module stays loaded for the rest of the
// process.
template<typename Function>
ResultWith<Function> moduleFunction(const QStringList &folders, const char *functionName)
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
        const auto function = reinterpret_cast<Function>(dlsym(module, functionName));
        if (!function) {
            qCWarning(logTransfer).noquote() << path << "has no" << functionName;
            return failure(Reason::TransferModuleNotLoaded, name);
        }
        qCInfo(logTransfer).noquote() << QStringLiteral("%1 for %2 from %3 in %4 ms")
                                             .arg(QLatin1String(transferModuleName), QLatin1String(functionName),
                                                  folder, QString::number(loading.nsecsElapsed() / 1e6, 'f', 1));
        return function;
    }
    qCWarning(logTransfer).noquote() << name << "is in none of" << folders.join(QStringLiteral(", "));
    return failure(Reason::TransferModuleMissing, name);
}

Result ofAnotherBuild()
{
    qCWarning(logTransfer).noquote() << transferModuleName << "is of another build than the program" << config::version;
    return failure(Reason::TransferModuleNotLoaded, QLatin1String(transferModuleName));
}

} // namespace

ResultWith<std::unique_ptr<Transfer>> loadTransferModule(const QStringList &folders)
{
    const ResultWith<TransferFactory> factory = moduleFunction<TransferFactory>(folders, transferFactoryName);
    if (!factory) {
        return static_cast<const Result &>(factory);
    }
    Transfer *made = (*factory)(transferRevision, config::version);
    if (!made) {
        return ofAnotherBuild();
    }
    return std::unique_ptr<Transfer>(made);
}

ResultWith<std::uint32_t> countInterfaces()
{
    // The page asks at every tick: the module is looked for once.
    static const ResultWith<InterfaceCounter> counter
        = moduleFunction<InterfaceCounter>(transferModuleFolders(), interfaceCounterName);
    if (!counter) {
        return static_cast<const Result &>(counter);
    }
    std::uint32_t connections = 0;
    if (!(*counter)(transferRevision, config::version, &connections)) {
        return ofAnotherBuild();
    }
    return connections;
}

ResultWith<std::unique_ptr<Transfer>> makeTransfer()
{
    return loadTransferModule(transferModuleFolders());
}

} // namespace vantrel
