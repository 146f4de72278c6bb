#pragma once

#include <QLoggingCategory>

// What the program records of its work, one category per subject. Each is
// off on the terminal unless QT_LOGGING_RULES turns it on, e.g.
// QT_LOGGING_RULES="vantrel.*.info=true"; warnings always show.

namespace vantrel {

// Each download: the address asked, each try's status line, bytes, resume
// point and ending.
Q_DECLARE_LOGGING_CATEGORY(logTransfer)
// The package on its way to disk: the checks, the flush, the replace.
Q_DECLARE_LOGGING_CATEGORY(logPackage)
// Signatures: which key, the replay floor, why one was refused.
Q_DECLARE_LOGGING_CATEGORY(logSignature)
// An update built from the kept package: the block index taken or refused
// and why, the plan, each copy and range, and why a full download follows.
Q_DECLARE_LOGGING_CATEGORY(logDelta)
// Step 2's connection check: what the system answered.
Q_DECLARE_LOGGING_CATEGORY(logConnection)
// The update settings in force and where each came from.
Q_DECLARE_LOGGING_CATEGORY(logSettings)

} // namespace vantrel
