#pragma once

#include "elements/services.h"
#include "platform/ports.h"

#include <memory>

namespace vantrel {

// The real platform ports of the machine the program runs on, owned in one
// place, and the services that a window set is built on.
class SystemServices
{
public:
    SystemServices();

    Services services() const;

private:
    std::unique_ptr<MessageBoxes> m_messageBoxes;
    std::unique_ptr<ProgramStarter> m_programs;
    std::unique_ptr<ProcessControl> m_process;
    std::unique_ptr<ProgramFolder> m_programFolder;
    std::unique_ptr<ConnectionQuery> m_connections;
};

} // namespace vantrel
