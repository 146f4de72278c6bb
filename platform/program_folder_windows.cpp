/*
 * Finds the running program's folder on Windows and hands it out through the ProgramFolder port,
 * with a thrown lookup failure turned into a System result.
 */
#include "platform/ports.h"
#include "platform/windows/program_folder.h"

#include <QString>

#include <stdexcept>

namespace vantrel {

namespace {

class WindowsProgramFolder final : public ProgramFolder
{
public:
    ResultWith<QString> path() const override
    {
        // Only std::runtime_error and types derived from it become a Result; any other exception,
        // such as std::bad_alloc, passes on to the caller.
        try {
            return QString::fromStdWString(win::programFolder());
        } catch (const std::runtime_error &failure) {
            return Result(Result::Kind::System, QString::fromUtf8(failure.what()));
        }
    }
};

} // namespace

std::unique_ptr<ProgramFolder> makeSystemProgramFolder()
{
    return std::make_unique<WindowsProgramFolder>();
}

} // namespace vantrel
