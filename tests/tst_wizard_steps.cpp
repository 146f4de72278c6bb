/*
 * Walks the wizard from the main screen through step 2 and checks the page after each way through
 * it. Step 2 runs on two timers: CheckConnect asks for connections, and UpdateTimer moves the bar
 * and completes the page at 100. The tests script the query's answers, tick the timers by hand and
 * compare a Step2 snapshot of the page with an expected one, so a control that changes
 * unexpectedly shows up even when the test is about another. Answers must be in place before the
 * tick that asks for them.
 */
#include "support/fake_platform.h"

#include <QTest>

using namespace vantrel;
using namespace vantrel::test;

// One of step 2's buttons.
using StepTwoButton = CommandButton FrmUpdate2::*;
// Lets a pointer to a button member travel through a data column. The macro specialises a Qt
// template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(StepTwoButton)

namespace {

constexpr std::uint32_t bufferTooSmall = 603;
// Compared character for character with the page's captions, so a change to the wording has to be
// made in both places.
const QString notConnectedText = QStringLiteral(
    "You are not connected to the Internet please connect to the Internet before attempting to update...");
const QString updateAvailableText = QStringLiteral("There is a update avalible, please click next...");

// What a user sees of step 2, as one comparable value.
struct Step2
{
    // The first two tell whether CheckConnect and UpdateTimer are enabled. Further down, next,
    // back and cancel mean enabled, while nextShown, end and yesShown mean visible.
    bool checking;
    bool climbing;
    float bar;
    QString status;
    bool next;
    bool nextShown;
    bool back;
    bool cancel;
    bool end;
    bool yesShown;
    QString yes;

    // The values are matched to the fields by position, and neighbouring bools swap without a
    // compile error, so the order here must follow the declarations. Reading the controls is
    // itself a reference and creates the page, hidden, if it does not exist.
    static Step2 of(FrmUpdate2 &page)
    {
        return {page.CheckConnect.Enabled(), page.UpdateTimer.Enabled(),
                page.UpdateStatus.Value(),   page.Connectionstatus.Caption(),
                page.NextButton.Enabled(),   page.NextButton.Visible(),
                page.Back.Enabled(),         page.Cancel.Enabled(),
                page.CloseUpdate.Visible(),  page.UpdateYes.Visible(),
                page.UpdateYes.Caption()};
    }
    // Compares the bar exactly, which is sound for a float here because the bar moves in whole
    // steps of 2.
    bool operator==(const Step2 &) const = default;
};

// QCOMPARE finds this through the namespace of Step2 and prints its text when two snapshots
// differ. It frees the result with delete[], which fits the new[] inside qstrdup. Each arg() fills
// the lowest marker left, so the calls must keep the order of the numbers.
char *toString(const Step2 &s)
{
    return qstrdup(qPrintable(QStringLiteral("check=%1 climb=%2 bar=%3 status='%4' next=%5/%6 back=%7 cancel=%8 "
                                             "end=%9 yes=%10 '%11'")
                                  .arg(s.checking)
                                  .arg(s.climbing)
                                  .arg(double(s.bar))
                                  .arg(s.status)
                                  .arg(s.next)
                                  .arg(s.nextShown)
                                  .arg(s.back)
                                  .arg(s.cancel)
                                  .arg(s.end)
                                  .arg(s.yesShown)
                                  .arg(s.yes)));
}

// The page once the bar is full and a connection was found: both timers off, the ways on and back
// enabled, and the UpdateYes text shown.
const Step2 established{false,
                        false,
                        100,
                        QStringLiteral("Connection Establised"),
                        true,
                        true,
                        true,
                        true,
                        false,
                        true,
                        updateAvailableText};
// The page after a query that succeeded and found nothing: the bar is back at 0 and CloseUpdate is
// the way out. UpdateYes already carries the new text although it is hidden.
const Step2 notConnected{
    false, false,           0, QStringLiteral("You are not connected to the Net..."), false, false, false, false, true,
    false, notConnectedText};

// Alternates one query with one step of the bar, looking at each timer again because the first
// tick may switch the second off. The limit is needed for a query that keeps failing, since that
// leaves CheckConnect enabled for good. Fifty rounds are enough to fill the bar from 0 to 100.
void runBothTimers(FrmUpdate2 &page, int limit = 200)
{
    for (int i = 0; i < limit && (page.CheckConnect.Enabled() || page.UpdateTimer.Enabled()); ++i) {
        tickWhileEnabled(page.CheckConnect, 1);
        tickWhileEnabled(page.UpdateTimer, 1);
    }
}

void walkToStep2(TestWindows &set)
{
    set->start();
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
}

} // namespace

Q_DECLARE_METATYPE(Step2)

class tst_WizardSteps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void stepOneCancelReturnsToTheMainScreen();
    void stepOneNextArmsStepTwo();
    void cancelRecreatesAClosedMainScreen();
    void checkOutcomes_data();
    void checkOutcomes();
    void barCompletesOnItsFiftiethTickAtOneHundred();
    void notConnectedShowsExactlyOneBox();
    void barCompletingWhileTheBoxIsOpen();
    void failingQueryGoesOnBehindOtherWindows();
    void rearming_data();
    void rearming();
    void waysOut_data();
    void waysOut();
    void nextEnablesStepThreeUpdate();
};

void tst_WizardSteps::cleanup()
{
    verifyNoWindowLeft();
}

void tst_WizardSteps::stepOneCancelReturnsToTheMainScreen()
{
    TestWindows set;
    set->start();
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Cancel);
    QVERIFY(!set->frmUpdate.isShown());
    QVERIFY(set->frmMenu.isShown());
    QVERIFY(!set->frmUpdate2.exists());
    // Step 1 looks the same every time.
    click(set->frmMenu.Command1);
    QVERIFY(set->frmUpdate.Cancel.Enabled() && set->frmUpdate.Next.Enabled());
    QCOMPARE(set->frmUpdate.Welcometext.Caption(), QStringLiteral("Welcome!"));
}

// Arming starts both timers and leaves Cancel as the one enabled way out; Next is visible but
// stays disabled until the bar completes.
void tst_WizardSteps::stepOneNextArmsStepTwo()
{
    TestWindows set;
    walkToStep2(set);
    QVERIFY(!set->frmUpdate.isShown());
    QVERIFY(set->frmUpdate2.isShown());
    const Step2 armed{
        true, true, 0, QStringLiteral("Connecting..."), false, true, false, true, false, false, updateAvailableText};
    QCOMPARE(Step2::of(set->frmUpdate2), armed);
}

void tst_WizardSteps::cancelRecreatesAClosedMainScreen()
{
    TestWindows set;
    walkToStep2(set);
    // Back is disabled until the bar is full, so the bar has to complete first. Of the 60 ticks
    // allowed 50 run, because the timer switches itself off at 100.
    tickWhileEnabled(set->frmUpdate2.UpdateTimer, 60);
    click(set->frmUpdate2.Back);
    QVERIFY(set->frmUpdate.isShown());
    // Step one is still shown at this point, so closing the main screen does not end the process,
    // and Cancel has to build the main screen again.
    set->frmMenu.widget().close();
    QVERIFY(!set->frmMenu.exists());
    click(set->frmUpdate.Cancel);
    QVERIFY(set->frmMenu.isShown());
}

void tst_WizardSteps::checkOutcomes_data()
{
    QTest::addColumn<QList<int>>("answers"); // pairs of result, connections
    QTest::addColumn<Step2>("expected");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<int>("queries");

    Step2 stillChecking = established;
    stillChecking.checking = true;
    QTest::newRow("one connection") << QList<int>{0, 1} << established << 0 << 1;
    QTest::newRow("two connections: the query keeps failing")
        << QList<int>{int(bufferTooSmall), 0} << stillChecking << 0 << 50;
    // Three answers in pairs: result 1 twice, which counts as a failed query and is asked again,
    // then result 0 with 2 connections. That makes three queries and no box.
    QTest::newRow("failing, then found") << QList<int>{1, 0, 1, 0, 0, 2} << established << 0 << 3;
    QTest::newRow("no connection") << QList<int>{0, 0} << notConnected << 1 << 1;
    QTest::newRow("failing, then none") << QList<int>{1, 0, 0, 0} << notConnected << 1 << 2;
}

void tst_WizardSteps::checkOutcomes()
{
    QFETCH(QList<int>, answers);
    QFETCH(Step2, expected);
    QFETCH(int, boxes);
    QFETCH(int, queries);
    TestWindows set;
    // Drops the fake's default answer, so that the row's own pairs are the first ones given.
    set.fakes.connections.answers.clear();
    for (int i = 0; i < answers.size(); i += 2) {
        set.fakes.connections.answers.push_back({std::uint32_t(answers[i]), std::uint32_t(answers[i + 1])});
    }
    walkToStep2(set);
    // The 50 rounds are what the row with the failing query counts: one query a round, 50 in all,
    // while the bar reaches 100 in the same rounds.
    runBothTimers(set->frmUpdate2, 50);
    QCOMPARE(Step2::of(set->frmUpdate2), expected);
    QCOMPARE(set.fakes.messageBoxes.calls.size(), boxes);
    QCOMPARE(set.fakes.connections.calls, queries);
    QVERIFY(set.fakes.messageBoxes.failures.isEmpty());
}

// At 2 a tick, 48 ticks give 96, 49 give 98 and the fiftieth gives 100. CheckConnect is not ticked
// here, so the final status text comes from the full bar and not from a query's answer.
void tst_WizardSteps::barCompletesOnItsFiftiethTickAtOneHundred()
{
    TestWindows set;
    walkToStep2(set);
    FrmUpdate2 &page = set->frmUpdate2;
    tick(page.UpdateTimer, 48);
    QCOMPARE(page.UpdateStatus.Value(), 96.0f);
    tick(page.UpdateTimer);
    QCOMPARE(page.UpdateStatus.Value(), 98.0f);
    QVERIFY(page.UpdateTimer.Enabled());
    QVERIFY(!page.UpdateYes.Visible());
    tick(page.UpdateTimer);
    QCOMPARE(page.UpdateStatus.Value(), 100.0f);
    QVERIFY(!page.UpdateTimer.Enabled());
    QCOMPARE(page.Connectionstatus.Caption(), QStringLiteral("Connection Establised"));
}

void tst_WizardSteps::notConnectedShowsExactlyOneBox()
{
    TestWindows set;
    set.fakes.connections.answers = {{0, 0}};
    walkToStep2(set);
    // Noted here and verified later, because a failing QVERIFY inside the callback would leave
    // only the callback and let the test run on.
    bool checkWasOff = false;
    set.fakes.messageBoxes.whileOpen = [&](const FakeMessageBoxes::Call &) {
        checkWasOff = !set->frmUpdate2.CheckConnect.Enabled();
        // Ticks delivered while the box is open do not bring a second box.
        tickWhileEnabled(set->frmUpdate2.CheckConnect, 5);
    };
    tickWhileEnabled(set->frmUpdate2.CheckConnect, 5);
    QVERIFY(checkWasOff);
    QCOMPARE(set.fakes.messageBoxes.calls.size(), 1);
    const auto box = set.fakes.messageBoxes.calls.first();
    QCOMPARE(box.prompt, QStringLiteral("You are Not connected To the net."));
    QCOMPARE(box.buttons, BoxButtons::Ok);
    QCOMPARE(box.icon, BoxIcon::None);
    QCOMPARE(box.title, QStringLiteral("Vantrel"));
    QCOMPARE(set.fakes.messageBoxes.mostOpenAtOnce, 1);
}

// Runs one handler inside another: CheckConnect's handler waits in its box while the bar fills and
// completes the page. When the box closes, the waiting handler goes on and puts the page into the
// not-connected state, but it does not hide UpdateYes, which the completion had shown.
void tst_WizardSteps::barCompletingWhileTheBoxIsOpen()
{
    TestWindows set;
    set.fakes.connections.answers = {{0, 0}};
    walkToStep2(set);
    set.fakes.messageBoxes.whileOpen = [&](const FakeMessageBoxes::Call &) {
        tickWhileEnabled(set->frmUpdate2.UpdateTimer, 100);
        QCOMPARE(Step2::of(set->frmUpdate2), established);
    };
    tick(set->frmUpdate2.CheckConnect);
    Step2 expected = notConnected;
    expected.yesShown = true;
    QCOMPARE(Step2::of(set->frmUpdate2), expected);
}

void tst_WizardSteps::failingQueryGoesOnBehindOtherWindows()
{
    TestWindows set;
    set.fakes.connections.answers = {{1, 0}};
    walkToStep2(set);
    // The query fails in all 50 rounds, yet the bar fills and enables Next, so the page can be
    // left while CheckConnect is still asking.
    runBothTimers(set->frmUpdate2, 50);
    click(set->frmUpdate2.NextButton);
    QVERIFY(set->frmUpdate3.isShown());
    QVERIFY(set->frmUpdate2.CheckConnect.Enabled());
    set.fakes.connections.answers = {{0, 0}};
    tick(set->frmUpdate2.CheckConnect);
    QCOMPARE(set.fakes.messageBoxes.calls.size(), 1);
    QVERIFY(!set->frmUpdate2.isShown());
    Step2 expected = notConnected;
    expected.yesShown = true;
    QCOMPARE(Step2::of(set->frmUpdate2), expected);
}

void tst_WizardSteps::rearming_data()
{
    QTest::addColumn<QString>("firstPass");
    QTest::addColumn<int>("connections");
    QTest::addColumn<Step2>("afterRearm");
    QTest::addColumn<Step2>("afterSecondPass");

    // Arming again resets the timers, the bar and the status but not what the first pass left
    // behind: Next stays hidden, Cancel disabled, CloseUpdate visible and the text that of the
    // failed check.
    const Step2 rearmedAfterEnd{
        true, true, 0, QStringLiteral("Connecting..."), false, false, false, false, true, false, notConnectedText};
    // The second pass writes the fields changed below; the other fields keep their values from the
    // first pass even though a connection was found.
    Step2 establishedBehindEnd = rearmedAfterEnd;
    establishedBehindEnd.checking = false;
    establishedBehindEnd.climbing = false;
    establishedBehindEnd.bar = 100;
    establishedBehindEnd.status = QStringLiteral("Connection Establised");
    establishedBehindEnd.next = true;
    establishedBehindEnd.back = true;
    establishedBehindEnd.yesShown = true;
    QTest::newRow("after End, connected now") << "end" << 1 << rearmedAfterEnd << establishedBehindEnd;

    const Step2 rearmedAfterBack{
        true, true, 0, QStringLiteral("Connecting..."), false, true, false, true, false, true, updateAvailableText};
    QTest::newRow("after Back") << "back" << 1 << rearmedAfterBack << established;

    // Step 1 shown again over a completed step 2: the bar stands at 100 and
    // a tick completes again without writing past the top.
    Step2 rearmedOverFull = rearmedAfterBack;
    rearmedOverFull.bar = 100;
    QTest::newRow("over a completed page") << "again" << 1 << rearmedOverFull << established;
}

void tst_WizardSteps::rearming()
{
    QFETCH(QString, firstPass);
    QFETCH(int, connections);
    QFETCH(Step2, afterRearm);
    QFETCH(Step2, afterSecondPass);
    TestWindows set;
    // The first pass needs no connection for "end", because CloseUpdate appears only then. The
    // "again" row clicks none of step 2's buttons and leaves the completed page open.
    set.fakes.connections.answers = {{0, firstPass == QLatin1String("end") ? 0u : 1u}};
    walkToStep2(set);
    runBothTimers(set->frmUpdate2);
    if (firstPass == QLatin1String("end")) {
        click(set->frmUpdate2.CloseUpdate);
    } else if (firstPass == QLatin1String("back")) {
        click(set->frmUpdate2.Back);
    }
    set.fakes.connections.answers = {{0, std::uint32_t(connections)}};
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    // Taken before any tick, so it shows what Next alone does to a page that has been used before.
    QCOMPARE(Step2::of(set->frmUpdate2), afterRearm);
    runBothTimers(set->frmUpdate2);
    QCOMPARE(Step2::of(set->frmUpdate2), afterSecondPass);
    QVERIFY(set.fakes.messageBoxes.failures.isEmpty());
}

void tst_WizardSteps::waysOut_data()
{
    QTest::addColumn<StepTwoButton>("button");
    QTest::addColumn<int>("connections");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("status");

    // The shown windows are listed in the order in which forms() gives them. Back and End set the
    // status to "Disconnected"; Cancel and Next leave it as it was.
    QTest::newRow("Back") << &FrmUpdate2::Back << 1 << QStringList{"frmMenu", "frmUpdate"} << "Disconnected";
    QTest::newRow("Cancel") << &FrmUpdate2::Cancel << 1 << QStringList{"frmMenu"} << "Connection Establised";
    QTest::newRow("Next") << &FrmUpdate2::NextButton << 1 << QStringList{"frmMenu", "frmUpdate3"}
                          << "Connection Establised";
    QTest::newRow("End") << &FrmUpdate2::CloseUpdate << 0 << QStringList{"frmMenu"} << "Disconnected";
}

void tst_WizardSteps::waysOut()
{
    QFETCH(StepTwoButton, button);
    QFETCH(int, connections);
    QFETCH(QStringList, shown);
    QFETCH(QString, status);
    TestWindows set;
    set.fakes.connections.answers = {{0, std::uint32_t(connections)}};
    walkToStep2(set);
    runBothTimers(set->frmUpdate2);
    // The arrow binds tighter than the member-pointer operator, so this picks the row's button
    // from this set's own step 2.
    click(set->frmUpdate2.*button);
    QStringList nowShown;
    for (Form *form : set->forms()) {
        if (form->isShown()) {
            nowShown << QString::fromLatin1(form->layout().name);
        }
    }
    QCOMPARE(nowShown, shown);
    QCOMPARE(set->frmUpdate2.UpdateStatus.Value(), 0.0f);
    QVERIFY(!set->frmUpdate2.UpdateTimer.Enabled());
    QCOMPARE(set->frmUpdate2.Connectionstatus.Caption(), status);
    if (button == &FrmUpdate2::CloseUpdate) {
        // End creates step 3 hidden when it was never reached.
        QVERIFY(set->frmUpdate3.exists());
        QVERIFY(!set->frmUpdate3.isShown());
    }
}

// Sets no answers and so depends on the fake's default letting the page complete; otherwise Next
// would stay disabled. Step 3 must not exist beforehand, which shows that the click on Next
// creates it.
void tst_WizardSteps::nextEnablesStepThreeUpdate()
{
    TestWindows set;
    walkToStep2(set);
    runBothTimers(set->frmUpdate2);
    QVERIFY(!set->frmUpdate3.exists());
    click(set->frmUpdate2.NextButton);
    QVERIFY(set->frmUpdate3.cmdupdate.Enabled());
    QVERIFY(!set->frmUpdate3.cmdFin.Enabled());
}

QTEST_MAIN(tst_WizardSteps)
#include "tst_wizard_steps.moc"
