#include "app/program.h"
#include "app/update_wizard.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // --help and --version answer on standard output before any window
    // system is asked for, so that they work without a display too.
    if (vantrel::answersInText(argc, argv)) {
        QCoreApplication application(argc, argv);
        return vantrel::runProgram(application);
    }
    QApplication application(argc, argv);
    vantrel::setUpApplication();
    return vantrel::runProgram(application);
}
