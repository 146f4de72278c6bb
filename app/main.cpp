#include "app/fonts.h"
#include "app/system_services.h"
#include "app/window_set.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    // The window set decides when the process ends: a hidden wizard window
    // is no reason to stay, and a closed message box is no reason to go.
    QApplication::setQuitOnLastWindowClosed(false);
    vantrel::installFontSubstitutions();

    const vantrel::SystemServices system;
    vantrel::WindowSet windows(system.services());
    QObject::connect(&windows, &vantrel::WindowSet::lastWindowClosed, &application, [&] {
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
