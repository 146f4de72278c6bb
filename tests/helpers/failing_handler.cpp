// Runs one handler whose platform operation fails, with the real "end the
// process" port, and reports on standard output what the error box said.

#include "app/update_wizard.h"
#include "app/window_set.h"
#include "platform/ports.h"
#include "printing_message_boxes.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vantrel::setUpApplication();
    vantrel::test::FakePlatform fakes;
    vantrel::test::printBoxes(fakes.messageBoxes);
    fakes.connections.bindingFails = true;
    fakes.programFolder.folder = QStringLiteral("/");
    const auto process = vantrel::makeSystemProcessControl();
    vantrel::Services services = fakes.services();
    services.process = process.get();
    vantrel::WindowSet windows(services);
    windows.start();
    windows.frmMenu.Command1_Click();
    QTimer::singleShot(0, [&] {
        windows.runHandler(windows.frmUpdate, static_cast<vantrel::Form::Handler>(&vantrel::FrmUpdate::Next_Click),
                           "Next_Click");
    });
    QTimer::singleShot(2000, [] {
        std::printf("handler went on\n");
        QApplication::exit(0);
    });
    return QApplication::exec();
}
