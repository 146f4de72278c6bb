#include "platform/ports.h"

#include "platform/temporary_files.h"

#include <cstdio>
#include <cstdlib>

namespace vantrel {

namespace {

class SystemProcessControl final : public ProcessControl
{
public:
    void endProcess(int status) override
    {
        // At once: no further event, no window's close handling, no static
        // destructors. The operating system closes open files; a download's
        // temporary file is removed first, since nothing after this would.
        removeTemporaryFiles();
        std::fflush(nullptr);
        std::_Exit(status);
    }
};

} // namespace

std::unique_ptr<ProcessControl> makeSystemProcessControl()
{
    return std::make_unique<SystemProcessControl>();
}

} // namespace vantrel
