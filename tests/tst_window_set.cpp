#include "support/fake_platform.h"
#include "support/step_three.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace vantrel;
using namespace vantrel::test;

class tst_WindowSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this by name after a test function, and after each row of one with data. The
    // local TestWindows has been destroyed by then, so a window found here has outlived its set.
    void cleanup();
    void startShowsOnlyTheMainScreen();
    void windowsAreCreatedOnFirstReferenceAndOnlyOnce();
    void hidingAndShowingKeepsEveryProperty();
    void closeBoxDiscardsControlsButKeepsFields();
    void closingAWindowWhileItsHandlerWaitsDoesNotCrash();
    void closingTheLastShownWindowEndsTheProcess();
    void controlArrayElementThatDoesNotExistIsAFailure();
    void progressValueOutsideItsRangeIsAFailure_data();
    void progressValueOutsideItsRangeIsAFailure();
    void unhandledFailureShowsErrorBoxAndEndsProcess();
    void noHandlerRunsAfterTheProcessEnded();
    void unhandledFailureEndsARealProcess();
    void shortIntervalsTickAtTheTimerResolution();
    void timersOnHiddenWindowsKeepTicking();
    void ticksDoNotPileUp();
    void disabledTimerStopsAtOnce();
    void accessKeyPressesItsButton();
    void updateButtonShowsStepOneBesideTheMainScreen();
    void mainScreenControlsStayPutOnResize();
};

void tst_WindowSet::cleanup()
{
    verifyNoWindowLeft();
}

// Asks with exists(), which leaves an absent window absent. Reading a control or calling widget()
// instead would create the very windows that are expected to be missing.
void tst_WindowSet::startShowsOnlyTheMainScreen()
{
    TestWindows set;
    set->start();
    QVERIFY(set->frmMenu.isShown());
    QVERIFY(!set->frmUpdate.exists());
    QVERIFY(!set->frmUpdate2.exists());
    QVERIFY(!set->frmUpdate3.exists());
}

void tst_WindowSet::windowsAreCreatedOnFirstReferenceAndOnlyOnce()
{
    TestWindows set;
    set->start();
    // Reading a control is a reference: it creates the window, hidden.
    QVERIFY(!set->frmUpdate2.NextButton.Enabled());
    QVERIFY(set->frmUpdate2.exists());
    QVERIFY(!set->frmUpdate2.isShown());
    QWidget *first = &set->frmUpdate2.widget();
    set->frmUpdate2.setVisible(true);
    set->frmUpdate2.setVisible(true);
    QCOMPARE(&set->frmUpdate2.widget(), first);

    click(set->frmMenu.Command1);
    click(set->frmMenu.Command1);
    QVERIFY(set->frmUpdate.isShown());
    // Counted over the application's own list of top-level widgets, because a form hands out one
    // widget and would not reveal a duplicate left behind.
    int stepOnes = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        stepOnes += widget->objectName() == QLatin1String("frmUpdate") ? 1 : 0;
    }
    QCOMPARE(stepOnes, 1);
}

// Hiding keeps the widgets alive where closing discards them, so the properties must come back
// without being set again. The 42 on the bar, for instance, could not come from a rebuilt window,
// whose bar starts at 0.
void tst_WindowSet::hidingAndShowingKeepsEveryProperty()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    page.setVisible(true);
    page.widget().move(40, 50);
    // Read back rather than compared with 40, 50, since a window system may place a window
    // elsewhere than asked.
    const QPoint place = page.widget().pos();
    page.Label3.setCaption(QStringLiteral("kept"));
    page.cmdupdate.setEnabled(true);
    page.Cancel.setVisible(false);
    page.UpdateStatus.setValue(42);
    page.Image2.setPicture(page.Image3.Picture());
    page.Timer1.setEnabled(true);

    page.setVisible(false);
    page.setVisible(true);

    QCOMPARE(page.Label3.Caption(), QStringLiteral("kept"));
    QVERIFY(page.cmdupdate.Enabled());
    QVERIFY(!page.Cancel.Visible());
    QCOMPARE(page.UpdateStatus.Value(), 42.0f);
    // Equal cache keys mean that both controls hold the same image data, which saves comparing
    // pixels.
    QCOMPARE(page.Image2.Picture().cacheKey(), page.Image3.Picture().cacheKey());
    QVERIFY(page.Timer1.Enabled());
    QCOMPARE(page.widget().pos(), place);
}

void tst_WindowSet::closeBoxDiscardsControlsButKeepsFields()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    page.setVisible(true);
    page.Timer1.setEnabled(true);
    page.UpdateStatus.setValue(30);
    page.Timer1_Timer();
    page.Timer1_Timer();
    QCOMPARE(litSegment(page), 3);

    QVERIFY(page.widget().close());
    QVERIFY(!page.exists());

    // The next reference builds the controls afresh from the layout.
    QCOMPARE(page.UpdateStatus.Value(), 0.0f);
    QVERIFY(!page.Timer1.Enabled());
    QCOMPARE(page.Label1(3).BackColor(), colorBlack);
    QVERIFY(!page.isShown());
    // The chaser's position survived: the next tick lights the segment after
    // the one lit before the close.
    page.Timer1_Timer();
    QCOMPARE(litSegment(page), 4);
}

// The answer {0, 0}, a query that succeeds and finds no connection, makes the handler open a
// message box. The callback closes step two while the handler still waits in that box, so the
// controls it touches afterwards have lost their widgets and need new ones.
void tst_WindowSet::closingAWindowWhileItsHandlerWaitsDoesNotCrash()
{
    TestWindows set;
    set.fakes.connections.answers = {{0, 0}};
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    set.fakes.messageBoxes.whileOpen = [&](const FakeMessageBoxes::Call &) {
        set->frmUpdate2.widget().close();
    };
    tick(set->frmUpdate2.CheckConnect);
    QCOMPARE(set.fakes.messageBoxes.calls.size(), 1);
    QVERIFY(set.fakes.messageBoxes.failures.isEmpty());
    // The rest of the handler ran against the window built afresh, hidden.
    QVERIFY(set->frmUpdate2.exists());
    QVERIFY(!set->frmUpdate2.isShown());
    QVERIFY(set->frmUpdate2.CloseUpdate.Visible());
}

// Closing the main screen leaves step one shown, so the count stays 0. Closing step one brings it
// to 1, although step two still exists: a hidden window does not keep the process alive.
void tst_WindowSet::closingTheLastShownWindowEndsTheProcess()
{
    TestWindows set;
    QSignalSpy lastClosed(set.windows.get(), &WindowSet::lastWindowClosed);
    set->start();
    click(set->frmMenu.Command1);
    set->frmUpdate2.widget(); // exists, hidden
    set->frmMenu.widget().close();
    QCOMPARE(lastClosed.count(), 0);
    set->frmUpdate.widget().close();
    QCOMPARE(lastClosed.count(), 1);
}

void tst_WindowSet::controlArrayElementThatDoesNotExistIsAFailure()
{
    // A misspelt name does not build (tests/compile_checks); an index is
    // known only when the program runs, and the failure names the element.
    TestWindows set;
    // Stays empty if nothing is thrown, so the comparison below also catches a missing exception.
    QString failure;
    try {
        set->frmUpdate3.Label1(9);
    } catch (const Failure &missing) {
        failure = QString::fromUtf8(missing.what());
    }
    QCOMPARE(failure, QStringLiteral("Control array element 'Label1(9)' doesn't exist"));
    QVERIFY_THROWS_EXCEPTION(Failure, set->frmUpdate2.Line1(2));
    set->frmUpdate3.Label1(8).setBackColor(colorRed);
    QCOMPARE(set->frmUpdate3.Label1(8).BackColor(), colorRed);
}

// The bar moves in steps of 2, so 102 and -2 lie one step outside the range. NaN has its own row
// because its ordered comparisons are all false: a test for "below 0 or above 100" would let it
// through.
void tst_WindowSet::progressValueOutsideItsRangeIsAFailure_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("bottom") << 0.0f << true;
    QTest::newRow("top") << 100.0f << true;
    QTest::newRow("above the top") << 102.0f << false;
    QTest::newRow("below the bottom") << -2.0f << false;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << false;
}

void tst_WindowSet::progressValueOutsideItsRangeIsAFailure()
{
    QFETCH(float, value);
    QFETCH(bool, accepted);
    TestWindows set;
    ProgressBar &bar = set->frmUpdate2.UpdateStatus;
    // No row uses 50, so finding it again after a refusal proves that the old value was left
    // alone.
    bar.setValue(50);
    if (accepted) {
        bar.setValue(value);
        QCOMPARE(bar.Value(), value);
    } else {
        QVERIFY_THROWS_EXCEPTION(Failure, bar.setValue(value));
        QCOMPARE(bar.Value(), 50.0f);
    }
}

// The connection query fails inside the timer's handler and nothing there catches it. The fake
// process records the exit status instead of exiting, which lets the test go on and look at the
// result.
void tst_WindowSet::unhandledFailureShowsErrorBoxAndEndsProcess()
{
    TestWindows set;
    set.fakes.connections.bindingFails = true;
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    tick(set->frmUpdate2.CheckConnect);
    QCOMPARE(set.fakes.messageBoxes.failures.size(), 1);
    // What failed, and that the program closes; the handler's name is for
    // the log only.
    QCOMPARE(set.fakes.messageBoxes.failures.first(),
             QStringLiteral("Can't find DLL entry point RasEnumConnectionsA in RasApi32.DLL\n\n"
                            "The program will now close."));
    QCOMPARE(set.fakes.process.exitStatus, std::optional<int>(1));
    QVERIFY(set->ended());
}

void tst_WindowSet::noHandlerRunsAfterTheProcessEnded()
{
    TestWindows set;
    set.fakes.connections.bindingFails = true;
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    // Once the process has ended no handle reaches a window any more; the
    // timer and the bar are taken while it runs.
    QObject *updateTimer = &set->frmUpdate2.UpdateTimer.object();
    // The Qt bar is read directly, since going through the form would need a window that the ended
    // process no longer gives out.
    auto *bar = qobject_cast<QProgressBar *>(&set->frmUpdate2.UpdateStatus.object());
    QVERIFY(bar);
    // The error box's own event loop would deliver ticks; none may run.
    set.fakes.messageBoxes.whileOpen = {};
    tick(set->frmUpdate2.CheckConnect);
    const int before = bar->value();
    // Calls the signal by name because QTimer::timeout cannot be emitted from outside its class.
    // The direct connection runs connected slots before returning, so a handler that still ran
    // would already have moved the bar.
    QMetaObject::invokeMethod(updateTimer, "timeout", Qt::DirectConnection);
    QCOMPARE(bar->value(), before);
    QCOMPARE(set.fakes.messageBoxes.failures.size(), 1);
}

void tst_WindowSet::unhandledFailureEndsARealProcess()
{
    QProcess helper;
    helper.setProgram(QStringLiteral(VANTREL_HELPER_DIR "/vantrel_failing_handler"));
    helper.start();
    QVERIFY(helper.waitForFinished(30000));
    // A crash would also end the helper; a normal exit with code 1 tells an orderly end after a
    // failure from that.
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), 1);
    const QString output = QString::fromUtf8(helper.readAllStandardOutput());
    QVERIFY2(output.contains(QLatin1String("error box: Vantrel:")), qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("handler went on")), qPrintable(output));
}

// The control reports the interval it was given, 1, while the QTimer beneath it runs at 15. An
// interval of 100 is passed on as it is.
void tst_WindowSet::shortIntervalsTickAtTheTimerResolution()
{
    TestWindows set;
    auto *check = qobject_cast<QTimer *>(&set->frmUpdate2.CheckConnect.object());
    auto *chaser = qobject_cast<QTimer *>(&set->frmUpdate3.Timer1.object());
    QVERIFY(check && chaser);
    QCOMPARE(set->frmUpdate2.CheckConnect.Interval(), 1);
    QCOMPARE(check->interval(), 15);
    QCOMPARE(chaser->interval(), 100);
}

void tst_WindowSet::timersOnHiddenWindowsKeepTicking()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    page.setVisible(true);
    page.Timer2.setEnabled(true);
    page.setVisible(false);
    // A tick adds 2, so 6 takes three ticks; the macro runs the event loop while it waits, which
    // lets the real timer fire.
    QTRY_VERIFY(page.UpdateStatus.Value() >= 6.0f);
    QVERIFY(!page.isShown());
}

void tst_WindowSet::ticksDoNotPileUp()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    page.Timer2.setEnabled(true);
    // Block the loop for many intervals; only one tick may follow.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    // A second pass would deliver a tick left over from the sleep and take the bar from 2 to 4.
    QCoreApplication::processEvents();
    QCOMPARE(page.UpdateStatus.Value(), 2.0f);
}

void tst_WindowSet::disabledTimerStopsAtOnce()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    page.Timer2.setEnabled(true);
    // Long enough for the timer to be due before it is disabled, so the test covers a tick that is
    // owed but not yet delivered.
    QThread::msleep(50);
    page.Timer2.setEnabled(false);
    QCoreApplication::processEvents();
    QCOMPARE(page.UpdateStatus.Value(), 0.0f);
}

void tst_WindowSet::accessKeyPressesItsButton()
{
    TestWindows set;
    set->start();
    click(set->frmMenu.Command1);
    QWidget &stepOne = set->frmUpdate.widget();
    stepOne.activateWindow();
    // Shortcuts reach the active window only, so the key must wait for the activation. With no
    // focused widget the window itself gets the key.
    QVERIFY(QTest::qWaitForWindowActive(&stepOne));
    QTest::keyClick(stepOne.focusWidget() ? stepOne.focusWidget() : &stepOne, Qt::Key_C, Qt::AltModifier);
    // A button pressed by its access key shows itself pressed, then clicks.
    QTRY_VERIFY(!set->frmUpdate.isShown());
    QVERIFY(set->frmMenu.isShown());
}

void tst_WindowSet::updateButtonShowsStepOneBesideTheMainScreen()
{
    TestWindows set;
    set->start();
    click(set->frmMenu.Command1);
    QVERIFY(set->frmUpdate.isShown());
    QVERIFY(set->frmMenu.isShown());
    QVERIFY(set->frmMenu.Command1.Enabled());
}

void tst_WindowSet::mainScreenControlsStayPutOnResize()
{
    TestWindows set;
    set->start();
    QWidget &menu = set->frmMenu.widget();
    auto *button = qobject_cast<QPushButton *>(&set->frmMenu.Command1.object());
    QVERIFY(button);
    // Compared twice: against this value to catch movement on resizing, and against fixed numbers
    // (left 120, top 144, width 121, height 105) to catch a button that was misplaced from the
    // start.
    const QRect before = button->geometry();
    menu.resize(800, 600);
    menu.showMaximized();
    QCoreApplication::processEvents();
    QCOMPARE(button->geometry(), before);
    QCOMPARE(before, QRect(120, 144, 121, 105));
}

// Supplies a main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_WindowSet)
#include "tst_window_set.moc"
