#include "app/program.h"

#include "app/fonts.h"
#include "app/system_services.h"
#include "app/window_set.h"

#include <QApplication>

namespace vantrel {

int runProgram(QApplication &application)
{
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    // The window set decides when the process ends: a hidden wizard window
    // is no reason to stay, and a closed message box is no reason to go.
    QApplication::setQuitOnLastWindowClosed(false);
    installFontSubstitutions();

    const SystemServices system;
    WindowSet windows(system.services());
    QObject::connect(&windows, &WindowSet::lastWindowClosed, &application, [&] {
        // With a handler still waiting (a transfer on a hidden page) the
        // event loop cannot simply return: end the process at once.
        if (windows.handlerDepth() > 0) {
            system.process().endProcess(0);
        }
        QApplication::quit();
    });
    windows.start();
    return QApplication::exec();
}

} // namespace vantrel
