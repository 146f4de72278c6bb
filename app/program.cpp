#include "app/program.h"

#include "app/system_services.h"
#include "app/window_set.h"
#include "vantrel/version.h"

#include <QApplication>
#include <QIcon>

namespace vantrel {

int runProgram(QApplication &application)
{
    const SystemServices system;
    return runProgram(application, system.services());
}

int runProgram(QApplication &application, const Services &services)
{
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // No display name: Qt would append it to every title, and a title bar
    // shows the window's caption alone.
    QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION_TEXT));
    // The program's own icon, which message boxes show too. The library
    // leaves the application's icon alone: a host program has its own.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/vantrel.ico")));
    // The window set decides when the process ends: a hidden wizard window
    // is no reason to stay, and a closed message box is no reason to go.
    QApplication::setQuitOnLastWindowClosed(false);

    WindowSet windows(services);
    QObject::connect(&windows, &WindowSet::lastWindowClosed, &application, [&] {
        // With a handler still waiting (a transfer on a hidden page) the
        // event loop cannot simply return: end the process at once.
        if (windows.handlerDepth() > 0) {
            windows.endProcess(0);
        }
        QApplication::quit();
    });
    windows.start();
    return QApplication::exec();
}

} // namespace vantrel
