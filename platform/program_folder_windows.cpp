#include "platform/failure.h"
#include "platform/ports.h"
#include "platform/windows/program_folder.h"

#include <QString>

#include <stdexcept>

namespace vantrel {

namespace {

class WindowsProgramFolder final : public ProgramFolder
{
public:
    QString path() const override
    {
        try {
            return QString::fromStdWString(win::programFolder());
        } catch (const std::runtime_error &failure) {
            throw Failure(failure.what());
        }
    }
};

} // namespace

std::unique_ptr<ProgramFolder> makeSystemProgramFolder()
{
    return std::make_unique<WindowsProgramFolder>();
}

} // namespace vantrel
