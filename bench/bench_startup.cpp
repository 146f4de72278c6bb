// The program's start-up exactly as the vantrel executable runs it, with one
// addition: a probe that ends the process once the main screen has been shown.
#include "shown_probe.h"

#include "app/program.h"
#include "app/update_wizard.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vantrel::bench::ShownProbe shown(application);
    vantrel::setUpApplication();
    return vantrel::runProgram(application);
}
