// The program's start-up exactly as app/main.cpp does it, with one addition:
// a probe that ends the process once the main screen has been shown. Keep it
// in step with app/main.cpp.
#include "shown_probe.h"

#include "app/fonts.h"
#include "app/window_set.h"
#include "platform/ports.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vantrel::bench::ShownProbe shown(application);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantrel"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    QApplication::setQuitOnLastWindowClosed(false);
    vantrel::installFontSubstitutions();

    const auto messageBoxes = vantrel::makeSystemMessageBoxes();
    const auto programs = vantrel::makeSystemProgramStarter();
    const auto process = vantrel::makeSystemProcessControl();
    const auto programFolder = vantrel::makeSystemProgramFolder();
    const auto connections = vantrel::makeSystemConnectionQuery();

    vantrel::Services services;
    services.messageBoxes = messageBoxes.get();
    services.programs = programs.get();
    services.process = process.get();
    services.programFolder = programFolder.get();
    services.connections = connections.get();

    vantrel::WindowSet windows(services);
    QObject::connect(&windows, &vantrel::WindowSet::lastWindowClosed, &application, [&] {
        if (windows.handlerDepth() > 0) {
            process->endProcess(0);
        }
        QApplication::quit();
    });
    windows.start();
    return QApplication::exec();
}
