#pragma once

#include "platform/inet.h"
#include "platform/ports.h"

#include "vantrel/config.h"

#include <QString>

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
    // Host (or host:port) of the download server.
    QString updateHost = QString::fromLatin1(config::updateHost);
    // "http" or "https".
    QString updateScheme = QString::fromLatin1(config::updateScheme);
    // The minisign public keys, separated by commas, one of which update.zip
    // must be signed with; empty when the package is taken without a
    // signature.
    QString updatePublicKey = QString::fromLatin1(config::updatePublicKey);
};

} // namespace vantrel
