#pragma once

#include <QString>

namespace vantrel {

// The files that must not outlive the process: the temporary files of the
// package writers at work. A writer lists its file while the file exists
// under its temporary name; whatever ends the process (the end-of-process
// port, a termination signal, the session ending) removes every listed file
// first.

// Lists path; returns its entry, or -1 when the list is full or the path too
// long, and the file is then not removed at the end.
int listTemporaryFile(const QString &path);
// Takes the entry off the list, once the file is gone or has its final name.
void unlistTemporaryFile(int entry);

// Removes every listed file. Safe in a signal handler: it takes no lock and
// allocates nothing. Entries it has claimed stay claimed, since the process
// is ending.
void removeTemporaryFiles();

// Has removeTemporaryFiles() run before the process ends by SIGTERM, SIGINT
// or SIGHUP (each only where its default action stands, so that a host
// program's own handler is kept; the signal then ends the process as it
// would have), and before it ends with the session (WM_ENDSESSION on
// Windows, which Qt passes on as aboutToQuit). Needs the application object.
void removeTemporaryFilesAtTermination();

} // namespace vantrel
