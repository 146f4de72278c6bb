#pragma once

#include "platform/result.h"

#include <QString>

class QLabel;

namespace vantrel {

// What the download page's explanation says when a download ended without a
// package: what happened, in the words of the failure, and what the user can
// do, fitted to label's box as the label wraps it. The box ends half a line
// above any control lower down that lies across it; a reason that does not
// fit whole is cut after its last whole word that lets the text fit, and an
// ellipsis stands for the rest. folder is the program folder, named when
// update.zip or a file kept beside it (the failure's file) cannot be written
// there (the folders in the middle of a long path give way before the
// reason's words do); the system's reason then reads as part of the
// sentence. A failure of the connection
// or of the server's answers says how many tries the transfer made, when it
// made more than one.
QString failureText(const QLabel &label, const Result &failure, const QString &folder);

} // namespace vantrel
