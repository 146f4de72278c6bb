#pragma once

#include "platform/transfer.h"

#include <QStringList>

#include <cstdint>

namespace vantrel {

// The module that holds the program's use of the network on Linux, by its
// file name: the transfer on libcurl, and the list of network interfaces
// that step 2's check counts, through Qt's network module.
inline constexpr char transferModuleName[] = "libvantrel-transfer.so";

// What the module offers, through its one exported function. The module
// keeps it for the rest of the process.
class TransferModule
{
public:
    // A new transfer, for the caller to own; null when it cannot be made.
    virtual Transfer *makeTransfer() = 0;
    // How many network interfaces are up, running, not loopback, and carry
    // an IPv4 address or an IPv6 address beyond link-local, through Qt's
    // network module; false, leaving connections as it was, when the list
    // could not be read.
    virtual bool countInterfaces(std::uint32_t *connections) = 0;

protected:
    ~TransferModule() = default;
};

// The module's one exported function. It answers null for a caller of
// another revision or version than its own.
inline constexpr char transferModuleEntryName[] = "vantrel_transfer_module";
using TransferModuleEntry = TransferModule *(*)(int revision, const char *version);

// The folders that the module is looked for in, first to last: the running
// program's own folder, then the one that the build named for the program,
// if any (the build tree's for its tests and benchmarks, the installed one
// for a host program built against an installed Vantrel). Never the working
// folder.
QStringList transferModuleFolders();

// Loads the module from the first of folders that holds it (it stays loaded
// for the rest of the process) and answers what it offers. Folders that are
// not absolute paths are passed over.
ResultWith<TransferModule *> loadTransferModule(const QStringList &folders);

// The module from transferModuleFolders(), which the first call loads, on the
// calling thread: step 2's first check (about 10 ms, once) or step 3's
// transfer thread, whichever comes first.
ResultWith<TransferModule *> transferModule();

} // namespace vantrel
