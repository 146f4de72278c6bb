#include "platform/ports.h"

#include <QFileInfo>
#include <QProcess>

namespace vantrel {

namespace {

class PosixProgramStarter final : public ProgramStarter
{
public:
    Result startProgram(const QString &path, int windowStyle) override
    {
        // A window state cannot be imposed on another program here: the
        // window system leaves that to the program itself, so windowStyle
        // has no effect on this platform.
        Q_UNUSED(windowStyle);
        const QFileInfo file(path);
        QString reason;
        if (!file.exists()) {
            reason = QStringLiteral("No such file or directory");
        } else if (!file.isFile()) {
            reason = QStringLiteral("Not a file");
        } else if (!file.isExecutable()) {
            reason = QStringLiteral("Permission denied");
        } else {
            // The path goes to the system as one argument: no shell and no
            // command-line parsing sees it.
            QProcess process;
            process.setProgram(path);
            process.setArguments({});
            process.setWorkingDirectory(file.absolutePath());
            process.setStandardInputFile(QProcess::nullDevice());
            if (process.startDetached()) {
                return {};
            }
            reason = process.errorString();
        }
        return Result(Result::Kind::System, QStringLiteral("Cannot start %1: %2").arg(path, reason));
    }
};

} // namespace

std::unique_ptr<ProgramStarter> makeSystemProgramStarter()
{
    return std::make_unique<PosixProgramStarter>();
}

} // namespace vantrel
