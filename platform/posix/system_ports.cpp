#include "platform/dialog_font.h"
#include "platform/ports.h"
#include "platform/posix/transfer_module.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <cstdint>

namespace vantrel {

namespace {

// Where no Remote Access Service exists, an active connection is a network
// interface that is up and running, is not loopback, and carries an IPv4
// address or an IPv6 address beyond link-local. Qt's network module lists
// them, from the transfer's module: the program starts without either.
class InterfaceConnectionQuery final : public ConnectionQuery
{
public:
    ResultWith<ConnectionQueryResult> enumConnections() override
    {
        // Without the module the download could not run either: its reason
        // ends the program.
        const ResultWith<TransferModule *> module = transferModule();
        if (!module) {
            return static_cast<const Result &>(module);
        }
        // A list that could not be read is a failed query, as the Remote
        // Access Service's would be: nothing is valid, and the page asks
        // again.
        ConnectionQueryResult answer;
        answer.result = (*module)->countInterfaces(&answer.connections) ? 0 : std::uint32_t(EIO);
        return answer;
    }
};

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

std::unique_ptr<ConnectionQuery> makeSystemConnectionQuery()
{
    return std::make_unique<InterfaceConnectionQuery>();
}

std::unique_ptr<ProgramFolder> makeSystemProgramFolder()
{
    return std::make_unique<PosixProgramFolder>();
}

std::unique_ptr<ProgramStarter> makeSystemProgramStarter()
{
    return std::make_unique<PosixProgramStarter>();
}

QFont dialogFont()
{
    // Without the system's dialog face, an 8-point face of Arial's metrics
    // wraps the layouts' texts where they were meant to wrap, as the body
    // texts do in the same family.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace vantrel
