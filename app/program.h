#pragma once

#include <QStringList>

class QCoreApplication;

namespace vantrel {

struct Services;

// Whether the command line is answered in text on standard output: it has
// arguments (--help, --version, or a mistake) and the program has a standard
// output. The program then needs no window, nor a display, and main makes a
// QCoreApplication instead of a QApplication.
bool answersInText(int argc, char *argv[]);

// The program's start-up, after setUpApplication() where it shows windows:
// names the application, reads the command line (--help, --version) and
// the update settings of vantrel.ini in the program's folder over the
// built-in ones, then builds the window set on the system's ports, shows
// the main screen and runs the event loop until the process ends. A settings
// file that cannot be used is reported in an error box, and the program
// ends without a window. Returns the exit status.
int runProgram(QCoreApplication &application);
// The same on the given services, which hold the settings that vantrel.ini
// may change, and the command line as QCoreApplication::arguments() gives it
// (none: just the program).
int runProgram(QCoreApplication &application, const Services &services, const QStringList &arguments = {});

} // namespace vantrel
