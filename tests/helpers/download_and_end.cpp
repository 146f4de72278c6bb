// Runs the program's own start-up on stand-in ports, but with the real end
// of the process, downloading into a program folder (the first argument)
// from a host (the second). Walked as a user walks it, up to Update; once
// the package's temporary file beside update.zip holds bytes, the program
// prints its name on standard output and is ended the third argument's way:
//   finish   Finish, enabled as a first download leaves it
//   close    the main screen's close box, then step 3's
//   wait     nothing: the test ends the process from outside (SIGTERM)
// Exits with 3 when the download ends first.

#include "app/program.h"
#include "app/update_wizard.h"
#include "platform/ports.h"
#include "standins/standins.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QWidget *window(const char *name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(name)) {
            return widget;
        }
    }
    return nullptr;
}

QPushButton *button(const char *windowName, const char *name)
{
    QWidget *top = window(windowName);
    return top ? top->findChild<QPushButton *>(QString::fromLatin1(name)) : nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vantrel::setUpApplication();
    if (argc != 4) {
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString how = QString::fromLatin1(argv[3]);
    vantrel::test::FakePlatform fakes;
    fakes.programFolder.folder = folder;
    const auto process = vantrel::makeSystemProcessControl();
    vantrel::Services services = fakes.services({}, QString::fromLatin1(argv[2]));
    services.process = process.get();

    enum class Stage { Welcome, Connecting, Downloading, Ending } stage = Stage::Welcome;
    QTimer walk;
    QObject::connect(&walk, &QTimer::timeout, [&] {
        switch (stage) {
        case Stage::Welcome:
            button("frmMenu", "Command1")->click();
            button("frmUpdate", "Next")->click();
            stage = Stage::Connecting;
            break;
        case Stage::Connecting:
            if (button("frmUpdate2", "NextButton")->isEnabled()) {
                button("frmUpdate2", "NextButton")->click();
                if (how == QLatin1String("finish")) {
                    button("frmUpdate3", "cmdFin")->setEnabled(true);
                }
                stage = Stage::Downloading;
                // From a timer of its own, since a timer does not tick inside
                // its own handler: the click returns once the download has ended.
                QTimer::singleShot(0, [] {
                    button("frmUpdate3", "cmdupdate")->click();
                    std::printf("download ended\n");
                    QApplication::exit(3);
                });
            }
            break;
        case Stage::Downloading: {
            const QFileInfoList parts = QDir(folder).entryInfoList({QStringLiteral("update.zip.*.part")}, QDir::Files);
            if (parts.isEmpty() || parts.first().size() == 0) {
                break;
            }
            stage = Stage::Ending;
            std::printf("temporary file: %s\n", qPrintable(parts.first().fileName()));
            std::fflush(stdout);
            if (how == QLatin1String("finish")) {
                button("frmUpdate3", "cmdFin")->click();
            } else if (how == QLatin1String("close")) {
                window("frmMenu")->close();
                window("frmUpdate3")->close();
            }
            break;
        }
        case Stage::Ending:
            break;
        }
    });
    walk.start(5);
    return vantrel::runProgram(application, services);
}
