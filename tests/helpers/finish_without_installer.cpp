// Runs Finish on step 3 with the real program starter and the real end of
// the process, in a program folder (the first argument) that has no
// installer, and reports on standard output what the boxes said.

#include "app/update_wizard.h"
#include "app/window_set.h"
#include "platform/ports.h"
#include "printing_message_boxes.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vantrel::setUpApplication();
    if (argc < 2) {
        return 2;
    }
    vantrel::test::FakePlatform fakes;
    fakes.programFolder.folder = QString::fromLocal8Bit(argv[1]);
    const auto programs = vantrel::makeSystemProgramStarter();
    const auto process = vantrel::makeSystemProcessControl();
    vantrel::Services services = fakes.services();
    services.programs = programs.get();
    services.process = process.get();
    vantrel::WindowSet windows(services);
    // Steps before the start must have taken effect: say which windows are shown.
    vantrel::test::printBoxes(fakes.messageBoxes, [&windows] {
        QString shown;
        for (vantrel::Form *form : windows.forms()) {
            if (form->isShown()) {
                shown += QString::fromLatin1(form->layout().name);
            }
        }
        std::printf("shown at the end: %s\n", qPrintable(shown));
    });
    windows.start();
    windows.frmUpdate3.setVisible(true);
    windows.frmUpdate3.cmdFin.setEnabled(true);
    QTimer::singleShot(0, [&] {
        windows.runHandler(windows.frmUpdate3, static_cast<vantrel::Form::Handler>(&vantrel::FrmUpdate3::cmdFin_Click),
                           "cmdFin_Click");
        std::printf("handler went on\n");
        QApplication::exit(3);
    });
    return QApplication::exec();
}
