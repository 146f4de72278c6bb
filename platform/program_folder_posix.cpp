#include "platform/ports.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace vantrel {

namespace {

class PosixProgramFolder final : public ProgramFolder
{
public:
    ResultWith<QString> path() const override
    {
        // The folder of the running executable as the kernel reports it,
        // never the working folder or argv[0].
        QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        if (executable.isEmpty()) {
            executable = QCoreApplication::applicationFilePath();
        }
        return QFileInfo(executable).absolutePath();
    }
};

} // namespace

std::unique_ptr<ProgramFolder> makeSystemProgramFolder()
{
    return std::make_unique<PosixProgramFolder>();
}

} // namespace vantrel
