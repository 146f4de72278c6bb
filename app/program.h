#pragma once

class QApplication;

namespace vantrel {

struct Services;

// The program's start-up, after setUpApplication(): names the application,
// builds the window set on the system's ports, shows the main screen and
// runs the event loop until the process ends. Returns the exit status.
int runProgram(QApplication &application);
// The same on the given services.
int runProgram(QApplication &application, const Services &services);

} // namespace vantrel
