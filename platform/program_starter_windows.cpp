#include "platform/failure.h"
#include "platform/ports.h"
#include "platform/windows/start_program.h"

#include <QDir>
#include <QString>

namespace vantrel {

namespace {

class WindowsProgramStarter final : public ProgramStarter
{
public:
    void startProgram(const QString &path, int windowStyle) override
    {
        // The only style the program asks for; any other would need its own
        // show command, which nothing uses.
        if (windowStyle != vbMinimizedFocus) {
            throw Failure(QStringLiteral("Cannot start %1: window style %2 is not supported")
                              .arg(path)
                              .arg(windowStyle)
                              .toStdString());
        }
        try {
            win::startMinimized(QDir::toNativeSeparators(path).toStdWString());
        } catch (const win::StartFailure &failure) {
            throw Failure(failure.what());
        }
    }
};

} // namespace

std::unique_ptr<ProgramStarter> makeSystemProgramStarter()
{
    return std::make_unique<WindowsProgramStarter>();
}

} // namespace vantrel
