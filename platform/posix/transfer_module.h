#pragma once

#include "platform/transfer.h"

#include <QStringList>

#include <cstdint>

namespace vantrel {

// The module that holds the program's use of the network on Linux, by its
// file name: the transfer on libcurl, and the list of network interfaces
// that step 2's check counts, through Qt's network module.
inline constexpr char transferModuleName[] = "libvantrel-transfer.so";

// The module's exported function by which it makes its transfers. It
// answers null for a caller of another revision or version than its own.
inline constexpr char transferFactoryName[] = "vantrel_make_transfer";
using TransferFactory = Transfer *(*)(int revision, const char *version);

// The module's other exported function: how many network interfaces are up,
// running, not loopback, and carry an IPv4 address or an IPv6 address beyond
// link-local. It answers false, leaving connections as it was, for a caller
// of another revision or version than its own.
inline constexpr char interfaceCounterName[] = "vantrel_count_interfaces";
using InterfaceCounter = bool (*)(int revision, const char *version, std::uint32_t *connections);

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

// The interfaces that count as connections, from the module found in
// transferModuleFolders(), which the first call loads (on the calling
// thread; about 10 ms, once).
ResultWith<std::uint32_t> countInterfaces();

} // namespace vantrel
