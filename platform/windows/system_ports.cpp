#include "platform/dialog_font.h"
#include "platform/ports.h"
#include "platform/windows/dialog_font.h"
#include "platform/windows/program_folder.h"
#include "platform/windows/ras_query.h"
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
        return systemCall([] {
            const win::RasQueryResult answer = win::enumRasConnections();
            return ConnectionQueryResult{answer.result, answer.connections};
        });
    }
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
