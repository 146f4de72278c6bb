/*
 * Creates the system's ports once and lends them out as raw pointers, valid only while the
 * SystemServices object lives.
 */
#include "app/system_services.h"

namespace vantrel {

SystemServices::SystemServices()
    : m_messageBoxes(makeSystemMessageBoxes())
    , m_programs(makeSystemProgramStarter())
    , m_process(makeSystemProcessControl())
    , m_programFolder(makeSystemProgramFolder())
    , m_connections(makeSystemConnectionQuery())
{}

Services SystemServices::services() const
{
    // inet and the update settings are not assigned below, so they keep their defaults.
    Services services;
    services.messageBoxes = m_messageBoxes.get();
    services.programs = m_programs.get();
    services.process = m_process.get();
    services.programFolder = m_programFolder.get();
    services.connections = m_connections.get();
    return services;
}

} // namespace vantrel
