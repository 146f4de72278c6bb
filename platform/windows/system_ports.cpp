#include "platform/dialog_font.h"
#include "platform/log.h"
#include "platform/ports.h"
#include "platform/windows/connection_check.h"
#include "platform/windows/dialog_font.h"
#include "platform/windows/program_folder.h"
#include "platform/windows/start_program.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <stdexcept>

// The ports over the plain Windows API code beside this file, which reports
// a failure by throwing and knows nothing of Qt.

namespace vantrel {

namespace {

// What call makes, or a System failure with the Windows layer's own words
// when it throws.
template<typename Call>
auto systemCall(Call call) -> ResultWith<decltype(call())>
{
    try {
        return call();
    } catch (const std::runtime_error &failure) {
        return Result(Result::Kind::System, QString::fromUtf8(failure.what()));
    }
}

class WindowsConnectionQuery final : public ConnectionQuery
{
public:
    ResultWith<ConnectionQueryResult> enumConnections() override
    {
        return systemCall([this] {
            const win::ConnectionCheck::Answer answer = m_check.check();
            record(answer);
            return answer.count;
        });
    }

private:
    // Records each answer that differs from the one before: the check runs
    // on every tick of a 1 ms timer, and a failing or pending query repeats
    // itself.
    void record(const win::ConnectionCheck::Answer &answer)
    {
        if (!logConnection().isInfoEnabled()) {
            return;
        }
        QString text = QStringLiteral("Remote Access Service: result %1, %2 connection(s)")
                           .arg(answer.remoteAccess.result)
                           .arg(answer.remoteAccess.connections);
        if (const auto &networkList = answer.networkList) {
            if (networkList->status != 0) {
                text += QStringLiteral("; Network List Manager failed (0x%1), read as not on the Internet")
                            .arg(quint32(networkList->status), 8, 16, QLatin1Char('0'));
            } else {
                text += QStringLiteral("; Network List Manager: connectivity 0x%1, %2")
                            .arg(networkList->connectivity, 0, 16)
                            .arg(networkList->onTheInternet ? QStringLiteral("on the Internet")
                                                            : QStringLiteral("not on the Internet"));
            }
            text += QStringLiteral(", answered in %1 ms").arg(networkList->milliseconds, 0, 'f', 1);
        } else if (answer.count.result == systemAnswerPending) {
            text += QStringLiteral("; waiting for the Network List Manager");
        }
        text += QStringLiteral(": the page reads result %1, %2 connection(s)")
                    .arg(answer.count.result)
                    .arg(answer.count.connections);
        if (text != m_lastRecorded) {
            qCInfo(logConnection).noquote() << text;
            m_lastRecorded = text;
        }
    }

    win::ConnectionCheck m_check;
    QString m_lastRecorded;
};

class WindowsProgramFolder final : public ProgramFolder
{
public:
    ResultWith<QString> path() const override
    {
        return systemCall([] { return QString::fromStdWString(win::programFolder()); });
    }
};

class WindowsProgramStarter final : public ProgramStarter
{
public:
    Result startProgram(const QString &path, int windowStyle) override
    {
        // The only style the program asks for; any other would need its own
        // show command, which nothing uses.
        if (windowStyle != vbMinimizedFocus) {
            return Result(
                Result::Kind::System,
                QStringLiteral("Cannot start %1: window style %2 is not supported").arg(path).arg(windowStyle));
        }
        return systemCall([&path] {
            win::startMinimized(QDir::toNativeSeparators(path).toStdWString());
            return true;
        });
    }
};

} // namespace

std::unique_ptr<ConnectionQuery> makeSystemConnectionQuery()
{
    return std::make_unique<WindowsConnectionQuery>();
}

std::unique_ptr<ProgramFolder> makeSystemProgramFolder()
{
    return std::make_unique<WindowsProgramFolder>();
}

std::unique_ptr<ProgramStarter> makeSystemProgramStarter()
{
    return std::make_unique<WindowsProgramStarter>();
}

QFont dialogFont()
{
    const win::DialogFont system = win::systemDialogFont();
    const QString face = QString::fromStdWString(system.face);
    QFont font(face);
    // Where the face cannot be drawn (Qt's offscreen platform reads only the
    // fonts of its own folder), one of Arial's metrics stands in.
    font.setFamilies({face, QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setPointSize(system.points);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace vantrel
