#include "host_window.h"

#include <vantrel/update_wizard.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // What the wizard needs of the whole process (proxy, fonts, screen
    // readers), set once and knowingly before any window exists.
    vantrel::setUpApplication();
    HostWindow window;
    window.show();
    return QApplication::exec();
}
