#include "platform/dialog_font.h"
#include "platform/ports.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vantrel {

namespace {

// Where no Remote Access Service exists, an active connection is a network
// interface that is up and running, is not loopback, and carries an IPv4
// address or an IPv6 address beyond link-local.
class InterfaceConnectionQuery final : public ConnectionQuery
{
public:
    ResultWith<ConnectionQueryResult> enumConnections() override
    {
        // The system's own list, rather than Qt's network module, which the
        // program does not load before a transfer.
        ConnectionQueryResult answer;
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0) {
            // As a failed query of the Remote Access Service: nothing is
            // valid, and the page asks again.
            answer.result = std::uint32_t(errno ? errno : EIO);
            return answer;
        }
        const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
        // One entry per address: an interface counts once, however many
        // routable addresses it carries.
        QStringList connected;
        for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
            const unsigned flags = entry->ifa_flags;
            if (!entry->ifa_addr || !(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) {
                continue;
            }
            const int family = entry->ifa_addr->sa_family;
            const bool routable
                = family == AF_INET
                  || (family == AF_INET6
                      && !IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr));
            const QString name = QString::fromLocal8Bit(entry->ifa_name);
            if (routable && !connected.contains(name)) {
                connected.append(name);
            }
        }
        answer.connections = std::uint32_t(connected.size());
        answer.result = 0;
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
