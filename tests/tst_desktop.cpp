// The windows on a real X server with a window manager: what the window
// system receives of titles, icons and fonts, where it places the windows
// and which one it activates.
// The test starts its own Xvfb and openbox, and stops both when it ends.

#include "support/fake_platform.h"
#include "support/server_process.h"

#include "app/program.h"
#include "app/system_services.h"
#include "platform/dialog_font.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHash>
#include <QIcon>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

using namespace vantrel;
using namespace vantrel::test;

namespace {

QString skipReason;

// Reads a property of an X window with xprop; empty when it is not set.
QString xprop(const QStringList &where, const QString &property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), where + QStringList{QStringLiteral("-notype"), property});
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        return QString();
    }
    // "NAME = value" for texts, "NAME: window id # 0x..." for windows,
    // "NAME:  not found." when the property is not set.
    const QString out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    if (!out.startsWith(property) || out.endsWith(QStringLiteral("not found."))) {
        return QString();
    }
    QString value = out.mid(property.size());
    if (value.startsWith(QStringLiteral(" = "))) {
        return value.mid(3);
    }
    return value.startsWith(QLatin1Char(':')) ? value.mid(1).trimmed() : QString();
}

// The title the window system holds for a window: _NET_WM_NAME, unquoted.
QString systemTitle(QWidget &window)
{
    QString value = xprop({QStringLiteral("-id"), QString::number(window.winId())}, QStringLiteral("_NET_WM_NAME"));
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"'))) {
        return value;
    }
    value = value.mid(1, value.size() - 2);
    value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return value;
}

bool hasSystemIcon(QWidget &window)
{
    return !xprop({QStringLiteral("-id"), QString::number(window.winId())}, QStringLiteral("_NET_WM_ICON")).isEmpty();
}

// The X window that the window manager reports as active.
WId systemActiveWindow()
{
    const QString value = xprop({QStringLiteral("-root")}, QStringLiteral("_NET_ACTIVE_WINDOW"));
    const int hex = value.indexOf(QStringLiteral("0x"));
    bool ok = false;
    const WId id = hex < 0 ? 0 : value.mid(hex + 2).section(QLatin1Char(','), 0, 0).trimmed().toULongLong(&ok, 16);
    return ok ? id : 0;
}

// The numbers of a CARDINAL property: "1, 1, 21, 5".
QList<int> cardinals(const QString &value)
{
    QList<int> numbers;
    for (const QString &part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        numbers.append(part.trimmed().toInt(&ok));
        if (!ok) {
            return {};
        }
    }
    return numbers;
}

// Where the window system has a window's frame, title bar and borders
// included: the window's place on the screen by xwininfo, grown by the
// extents that the window manager set on it. Empty when it has set none.
QRect systemFrame(QWidget &window)
{
    const QString id = QString::number(window.winId());
    const QList<int> extents = cardinals(xprop({QStringLiteral("-id"), id}, QStringLiteral("_NET_FRAME_EXTENTS")));
    QProcess process;
    process.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (!process.waitForFinished(10000) || process.exitCode() != 0 || extents.size() != 4) {
        return QRect();
    }
    QHash<QString, int> values;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        values.insert(line.section(QLatin1Char(':'), 0, 0).trimmed(), line.section(QLatin1Char(':'), 1).toInt());
    }
    const QRect client(values.value(QStringLiteral("Absolute upper-left X")),
                       values.value(QStringLiteral("Absolute upper-left Y")), values.value(QStringLiteral("Width")),
                       values.value(QStringLiteral("Height")));
    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    return client.marginsAdded(QMargins(extents[0], extents[2], extents[1], extents[3]));
}

// The part of the screen that the window manager leaves to windows.
QRect systemWorkArea()
{
    const QList<int> area = cardinals(xprop({QStringLiteral("-root")}, QStringLiteral("_NET_WORKAREA")));
    return area.size() >= 4 ? QRect(area[0], area[1], area[2], area[3]) : QRect();
}

// Runs check while the next message box is open, then closes the box.
void whileNextBoxIsOpen(std::function<void(QMessageBox &)> check)
{
    QTimer::singleShot(0, [check] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        const auto close = qScopeGuard([box] { box->done(0); });
        check(*box);
    });
}

// The program's own start-up and event loop, with checks run once its main
// screen is up; the checks end the loop whatever they find.
void runTheProgram(std::function<void()> checks)
{
    auto &application = *static_cast<QApplication *>(QCoreApplication::instance());
    QTimer::singleShot(0, [checks] {
        const auto end = qScopeGuard([] { QApplication::exit(0); });
        checks();
    });
    const SystemServices system;
    QCOMPARE(runProgram(application, system.services()), 0);
}

// Opens a box through the program's own message-box port, as a handler
// does, and runs check while it is on the screen.
void openBox(const QString &title, std::function<void(QMessageBox &)> check)
{
    const std::unique_ptr<MessageBoxes> boxes = makeSystemMessageBoxes();
    bool opened = false;
    whileNextBoxIsOpen([&](QMessageBox &box) {
        opened = true;
        check(box);
    });
    boxes->MsgBox(QStringLiteral("This program will now restart..."), BoxButtons::Ok, BoxIcon::Information, title);
    QVERIFY2(opened, "no box opened");
}

#ifdef Q_OS_LINUX
// An Xvfb with openbox on it, for the life of the test program.
class Desktop
{
public:
    ~Desktop()
    {
        stopServer(m_windowManager);
        stopServer(m_server);
    }

    // Empty on success, else why the desktop could not be started.
    QString start()
    {
        for (const char *tool : {"Xvfb", "openbox", "xprop"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                return QStringLiteral("%1 is not installed (tools/setup-deps.sh test)").arg(QString::fromLatin1(tool));
            }
        }
        // A test program that aborts runs no destructor: the server and the
        // window manager end with it all the same, so that no X server of
        // an earlier run is left for a later one to meet.
        for (QProcess *process : {&m_server, &m_windowManager}) {
            process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        }
        // Xvfb picks a free display and writes its number to the descriptor.
        // Its own messages go to the test's output, where a failure shows
        // them. Without -noreset the server would start over whenever its
        // last client left, dropping any connection being set up then.
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        QByteArray number;
        while (!number.contains('\n') && m_server.waitForReadyRead(10000)) {
            number += m_server.readAllStandardOutput();
        }
        if (number.trimmed().isEmpty()) {
            return QStringLiteral("Xvfb did not start (its messages are above)");
        }
        const QByteArray display = ':' + number.trimmed();
        qputenv("DISPLAY", display);
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.start(QStringLiteral("openbox"), {});
        if (!m_windowManager.waitForStarted(10000)) {
            return QStringLiteral("openbox did not start");
        }
        // openbox manages the screen once it has named itself on the root window.
        QElapsedTimer waited;
        waited.start();
        while (xprop({QStringLiteral("-root")}, QStringLiteral("_NET_SUPPORTING_WM_CHECK")).isEmpty()) {
            if (waited.elapsed() > 10000 || m_windowManager.state() == QProcess::NotRunning) {
                return QStringLiteral("openbox does not manage display %1").arg(QString::fromLatin1(display));
            }
            QThread::msleep(20);
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        return QString();
    }

    // Empty while the server and the window manager both run, else which
    // one has ended: the application then could not connect.
    QString ended() const
    {
        if (m_server.state() == QProcess::NotRunning) {
            return QStringLiteral("Xvfb ended (exit %1)").arg(m_server.exitCode());
        }
        if (m_windowManager.state() == QProcess::NotRunning) {
            return QStringLiteral("openbox ended (exit %1)").arg(m_windowManager.exitCode());
        }
        return QString();
    }

private:
    QProcess m_server;
    QProcess m_windowManager;
};
#endif

} // namespace

class tst_Desktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void titlesAreTheCaptions();
    void boxesCarryTheProgramIconAndTheDialogFont();
    void windowShownLastEndsActive();
    void wizardWindowsAreCentredFrameAndAll();
};

void tst_Desktop::init()
{
    if (!skipReason.isEmpty()) {
        QSKIP(qPrintable(skipReason));
    }
}

void tst_Desktop::cleanup()
{
    verifyNoWindowLeft();
}

void tst_Desktop::titlesAreTheCaptions()
{
    runTheProgram([] {
        QWidget *menu = topLevel("frmMenu");
        QVERIFY(menu);
        QTRY_COMPARE(systemTitle(*menu), QStringLiteral("Main screen"));

        auto *update = menu->findChild<QPushButton *>(QStringLiteral("Command1"));
        QVERIFY(update);
        QTest::mouseClick(update, Qt::LeftButton);
        QWidget *stepOne = topLevel("frmUpdate");
        QVERIFY(stepOne && stepOne->isVisible());
        QTRY_COMPARE(systemTitle(*stepOne), QStringLiteral("Vantrel - Step 1"));

        // The boxes as the handlers open them: with a title of their own
        // (Finish's) and without one.
        for (const auto &[title, shown] : {std::pair{QStringLiteral("Brockwend"), QStringLiteral("Brockwend")},
                                           std::pair{QString(), QStringLiteral("Vantrel")}}) {
            openBox(title, [&](QMessageBox &box) { QTRY_COMPARE(systemTitle(box), shown); });
            if (QTest::currentTestFailed()) {
                return;
            }
        }
    });
}

void tst_Desktop::boxesCarryTheProgramIconAndTheDialogFont()
{
    runTheProgram([] {
        const QImage programIcon = QIcon(QStringLiteral(":/assets/vantrel.ico")).pixmap(32).toImage();
        const QFontInfo dialog(dialogFont());
        openBox(QStringLiteral("Brockwend"), [&](QMessageBox &box) {
            QVERIFY2(hasSystemIcon(box), "the box has no icon in its title bar");
            QCOMPARE(box.windowIcon().pixmap(32).toImage(), programIcon);
            const QFontInfo used(box.font());
            QCOMPARE(used.family(), dialog.family());
            QCOMPARE(used.pixelSize(), dialog.pixelSize());
        });
    });
}

void tst_Desktop::windowShownLastEndsActive()
{
    TestWindows set;
    set->start();
    QWidget &menu = set->frmMenu.widget();
    QTRY_COMPARE(QApplication::activeWindow(), &menu);

    // Step 3 is on the screen from an earlier pass; then the user turns to
    // the main screen and walks the wizard to step 2 again.
    set->frmUpdate3.setVisible(true);
    QWidget &stepThree = set->frmUpdate3.widget();
    QTRY_COMPARE(QApplication::activeWindow(), &stepThree);
    menu.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &menu);
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    QWidget &stepTwo = set->frmUpdate2.widget();
    QTRY_COMPARE(QApplication::activeWindow(), &stepTwo);
    tickWhileEnabled(set->frmUpdate2.CheckConnect, 5);
    tickWhileEnabled(set->frmUpdate2.UpdateTimer, 100);
    QVERIFY(set->frmUpdate2.NextButton.Enabled());

    click(set->frmUpdate2.NextButton);
    QVERIFY(!stepTwo.isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), &stepThree);
    QTRY_COMPARE(systemActiveWindow(), stepThree.winId());
    // And the keyboard reaches it: Alt+U presses its Update button.
    QVERIFY(set->frmUpdate3.cmdupdate.Enabled());
    QCOMPARE(QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr, &stepThree);
}

void tst_Desktop::wizardWindowsAreCentredFrameAndAll()
{
    TestWindows set;
    set->start();
    // openbox sets the work area a moment after it starts managing the screen.
    QRect area;
    QTRY_VERIFY(!(area = systemWorkArea()).isEmpty());
    // The first wizard window is framed unlike the main screen; the later
    // ones find it framed already.
    for (Form *form : std::initializer_list<Form *>{&set->frmUpdate, &set->frmUpdate2, &set->frmUpdate3}) {
        form->setVisible(true);
        QWidget &window = form->widget();
        QRect frame;
        const auto centred = [&] {
            frame = systemFrame(window);
            const QPoint expected(area.x() + (area.width() - frame.width()) / 2,
                                  area.y() + (area.height() - frame.height()) / 2);
            return frame.height() > window.height() && (frame.topLeft() - expected).manhattanLength() <= 1;
        };
        QTRY_VERIFY2(centred(), qPrintable(QStringLiteral("%1: frame %2,%3 %4x%5 in the work area %6x%7")
                                               .arg(window.objectName())
                                               .arg(frame.x())
                                               .arg(frame.y())
                                               .arg(frame.width())
                                               .arg(frame.height())
                                               .arg(area.width())
                                               .arg(area.height())));
    }
}

int main(int argc, char *argv[])
{
#ifdef Q_OS_LINUX
    // Before the application object, which connects to the display.
    Desktop desktop;
    skipReason = desktop.start();
    if (const QString ended = desktop.ended(); skipReason.isEmpty() && !ended.isEmpty()) {
        qCritical("The desktop did not last until the application connected: %s", qPrintable(ended));
        return 1;
    }
#else
    skipReason = QStringLiteral("needs an X server and a window manager, which Windows does not have");
#endif
    if (!skipReason.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    tst_Desktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
