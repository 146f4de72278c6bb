/*
 * Creates the QApplication, then applies process-wide set-up before runProgram builds any window.
 */
#include "app/program.h"
#include "app/update_wizard.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vantrel::setUpApplication();
    return vantrel::runProgram(application);
}
