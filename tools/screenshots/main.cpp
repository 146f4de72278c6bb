// Renders Vantrel's four windows to PNG files for the documentation.
//
//     QT_QPA_PLATFORM=offscreen vantrel_screenshots <output-folder>
//
// Each window is drawn as it looks when created, and two more pictures show a
// step in motion: step 2 with its connection established, and step 3 with its
// chaser strip and busy bar half-way. The platform services are
// the stand-ins of standins/, so nothing is started, asked or downloaded.

#include "app/update_wizard.h"
#include "app/window_set.h"
#include "standins/standins.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTextStream>
#include <QWidget>

namespace {

using namespace vantrel;

bool save(QWidget &window, const QDir &folder, const QString &name)
{
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!window.grab().save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << Qt::endl;
        return false;
    }
    QTextStream(stdout) << path << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    if (argc != 2) {
        QTextStream(stderr) << "usage: vantrel_screenshots <output-folder>" << Qt::endl;
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(folder.path())) {
        QTextStream(stderr) << "cannot create " << folder.path() << Qt::endl;
        return 1;
    }
    setUpApplication();

    // One active connection (the stand-in's first answer), so that step 2
    // finds the line up.
    test::FakePlatform ports;
    ports.programFolder.folder = QDir::tempPath();
    ports.messageBoxes.onFailure = [](const QString &text) {
        QTextStream(stderr) << "failure: " << text << Qt::endl;
    };
    const Services services = ports.services();

    bool written = true;
    {
        WindowSet windows(services);
        written &= save(windows.frmMenu.widget(), folder, QStringLiteral("frmMenu"));
        written &= save(windows.frmUpdate.widget(), folder, QStringLiteral("frmUpdate"));
        written &= save(windows.frmUpdate2.widget(), folder, QStringLiteral("frmUpdate2"));
        written &= save(windows.frmUpdate3.widget(), folder, QStringLiteral("frmUpdate3"));
    }
    {
        // Step 1's Next arms step 2; the first check finds the connection and
        // the bar's fiftieth tick establishes it.
        WindowSet windows(services);
        windows.frmUpdate.Next_Click();
        windows.frmUpdate2.CheckConnect_Timer();
        for (int tick = 0; tick < 50; ++tick) {
            windows.frmUpdate2.UpdateTimer_Timer();
        }
        written &= save(windows.frmUpdate2.widget(), folder, QStringLiteral("frmUpdate2-established"));
    }
    {
        // Three chaser ticks light the fourth segment; twenty busy ticks fill
        // the bar to 40.
        WindowSet windows(services);
        for (int tick = 0; tick < 3; ++tick) {
            windows.frmUpdate3.Timer1_Timer();
        }
        for (int tick = 0; tick < 20; ++tick) {
            windows.frmUpdate3.Timer2_Timer();
        }
        written &= save(windows.frmUpdate3.widget(), folder, QStringLiteral("frmUpdate3-running"));
    }
    return written ? 0 : 1;
}
