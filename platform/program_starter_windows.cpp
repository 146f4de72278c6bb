#include "platform/ports.h"
#include "platform/windows/start_program.h"

#include <QDir>
#include <QString>

namespace vantrel {

namespace {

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
        try {
            win::startMinimized(QDir::toNativeSeparators(path).toStdWString());
        } catch (const win::StartFailure &failure) {
            return Result(Result::Kind::System, QString::fromUtf8(failure.what()));
        }
        return {};
    }
};

} // namespace

std::unique_ptr<ProgramStarter> makeSystemProgramStarter()
{
    return std::make_unique<WindowsProgramStarter>();
}

} // namespace vantrel
