#pragma once

#include "platform/inet.h"
#include "platform/ports.h"
#include "platform/update_settings.h"

#include <QString>
#include <QStringList>

namespace vantrel {

// The platform services that handlers call; owned by whoever creates the
// window set (main, a host program, a test).
struct Services
{
    MessageBoxes *messageBoxes = nullptr;
    ProgramStarter *programs = nullptr;
    ProcessControl *process = nullptr;
    ProgramFolder *programFolder = nullptr;
    ConnectionQuery *connections = nullptr;
    InetSettings inet;
    // The update settings, the built-in ones unless the program or the host
    // program gives others; step 3 checks them before its first request.
    // Host (or host:port) of the download server.
    QString updateHost = builtInUpdateHost();
    // "http" or "https".
    QString updateScheme = builtInUpdateScheme();
    // The minisign public keys, one of which update.zip must be signed with;
    // none when the package is taken without a signature.
    QStringList updatePublicKeys = builtInPublicKeys();
};

} // namespace vantrel
