#pragma once

#include "platform/transfer.h"

#include <QStringList>

namespace vantrel {

// The module that holds the transfer on Linux, by its file name.
inline constexpr char transferModuleName[] = "libvantrel-transfer.so";

// The module's one exported function, by which it makes its transfers. It
// answers null for a caller of another revision or version than its own.
inline constexpr char transferFactoryName[] = "vantrel_make_transfer";
using TransferFactory = Transfer *(*)(int revision, const char *version);

// The folders that the module is looked for in, first to last: the running
// program's own folder, then the one that the build named for the program,
// if any (the build tree's for its tests and benchmarks, the installed one
// for a host program built against an installed Vantrel). Never the working
// folder.
QStringList transferModuleFolders();

// Loads the module from the first of folders that holds it (it stays loaded
// for the rest of the process) and makes a transfer of it. Folders that are
// not absolute paths are passed over.
ResultWith<std::unique_ptr<Transfer>> loadTransferModule(const QStringList &folders);

} // namespace vantrel
