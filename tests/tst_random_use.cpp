/*
 * Drives the program's windows, with fakes for the system around them and a small local HTTP
 * server, through thousands of weighted random actions and checks after each one that no forbidden
 * state was reached. RandomUser::run() repeats act() and settle(), starting a new session when one
 * ends. A download runs the event loop inside a click handler, so a one millisecond timer and the
 * message box callback call act() again from within it; m_depth and m_inBox keep track of that
 * nesting. The first problem found stops the run and carries the seed. Three fixed cases replay
 * awkward timings step by step.
 */
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/step_three.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::test;

namespace {

// What the server does with the next request for /update.zip.
enum class Serve { PackageA, PackageB, NotFound, Truncated, SlowThenGood, Silent };
// Must equal the number of enumerators, and serveNames must follow their order: random numbers
// below it are cast to Serve, and the value indexes serveNames and m_transfers.
constexpr int serveKinds = 6;
const char *const serveNames[serveKinds] = {"package A", "package B", "404", "truncated", "slow, then good", "silent"};

// A user who does random things to the program, as fast as the event loop
// allows: clicks, access keys, timer ticks, close boxes and box answers, while
// the server changes its answer. After every action the program's state is
// checked against what may never happen.
class RandomUser : public QObject
{
public:
    RandomUser(quint64 seed, int actions)
        : m_seed(seed)
        , m_limit(actions)
        , m_random(seed)
    {
        m_inet.requestTimeout = 60ms;
        m_driver.setInterval(1);
        connect(&m_driver, &QTimer::timeout, this, [this] {
            // The user goes on while a transfer waits, and only then: a box
            // blocks input, and elsewhere the loop runs only for a moment.
            if (m_inBox == 0 && !over() && transferRunning()) {
                act(false);
            }
        });
        // Installed on the application, the filter also sees events for objects created later, so
        // new sessions need no hooks for their buttons.
        qApp->installEventFilter(this);
    }
    ~RandomUser() override
    {
        // The windows go while the other members still live, since closing them can call back into
        // lambdas that use those members. The filter leaves first because it reads m_set.
        qApp->removeEventFilter(this);
        m_set.reset();
    }

    void run()
    {
        m_driver.start();
        startSession();
        while (m_actions < m_limit && m_problem.isEmpty()) {
            act(false);
            settle();
            // A new session starts from here and nowhere deeper, because startSession() destroys
            // the windows, and a handler of theirs may still be on the stack during a nested
            // act().
            if (m_problem.isEmpty() && m_sessionOver) {
                startSession();
            }
        }
        m_driver.stop();
    }

    QString problem() const { return m_problem; }

    QString summary() const
    {
        QStringList served;
        for (int kind = 0; kind < serveKinds; ++kind) {
            served << QStringLiteral("%1 %2").arg(m_transfers[kind]).arg(QLatin1String(serveNames[kind]));
        }
        return QStringLiteral("seed %1: %2 actions (%3 inside transfers, %4 access keys), %5 transfers (%6), %7 boxes, "
                              "%8 finishes, %9 quits by close box, %10 packages written, %11 clicks that landed on "
                              "a disabled or hidden button")
            .arg(m_seed)
            .arg(m_actions)
            .arg(m_actionsInTransfers)
            .arg(m_accessKeys)
            .arg(m_transferCount)
            .arg(served.join(QStringLiteral(", ")))
            .arg(m_boxes)
            .arg(m_finishes)
            .arg(m_quits)
            .arg(m_written)
            .arg(m_lateClicks);
    }

protected:
    // A mnemonic click lands one animation later. One that lands on a button
    // disabled or hidden since the key press must not run its handler: the
    // windows' state before and after the landing shows whether it did.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // An animated click ends in a timer event sent to the button itself, which makes such an
        // event the landing.
        auto *button = qobject_cast<QPushButton *>(watched);
        if (event->type() != QEvent::Timer || !button) {
            return false;
        }
        m_landing.remove(button);
        // Buttons that can still be used get the event in the normal way, and their handlers may
        // run.
        if (!m_set || over() || windows().ended() || (button->isEnabled() && button->isVisible())) {
            return false;
        }
        ++m_lateClicks;
        const QString name = QStringLiteral("%1.%2").arg(button->window()->objectName(), button->objectName());
        m_history << QStringLiteral("   late click lands on %1, now %2")
                         .arg(name, button->isEnabled() ? "hidden" : "disabled");
        const QString before = fingerprint();
        // Delivers the event by hand so that the state can be compared straight afterwards;
        // returning true below keeps Qt from delivering it twice. The call goes through QObject
        // because event() is protected in QPushButton.
        static_cast<QObject *>(button)->event(event);
        if (windows().ended()) {
            fail(QStringLiteral("the late click on %1, disabled or hidden by then, ended the process").arg(name));
        } else if (!over() && fingerprint() != before) {
            fail(QStringLiteral("the late click on %1, disabled or hidden by then, ran its handler").arg(name));
        }
        return true;
    }

private:
    // An action is chosen with a chance of its weight over the sum of weights. One shown window
    // with a running timer and two usable buttons with access keys gives 30 + 20 + 20 + 2 + 1, and
    // the server and connection changes add 4 + 2, so its close box is hit about once in 79
    // actions.
    struct Candidate
    {
        int weight;
        QString what;
        std::function<void()> run;
    };

    bool over() const { return m_sessionOver || !m_problem.isEmpty(); }
    FakePlatform &fakes() { return m_set->fakes; }
    WindowSet &windows() { return *m_set->windows; }

    bool transferRunning()
    {
        // The order matters: the page's control may be asked only while the process runs and the
        // page exists.
        return m_set && !windows().ended() && windows().frmUpdate3.exists()
               && windows().frmUpdate3.Inet1.StillExecuting();
    }

    void startSession()
    {
        m_landing.clear();
        m_set.reset();
        // Windows closed with a deferred delete must be gone before new ones of the same name
        // appear, or settle() would count both.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_folder = std::make_unique<QTemporaryDir>();
        // m_zipSeen means that update.zip has existed in this session; from then on checkFiles()
        // treats its absence as a problem.
        m_zipSeen = m_random.bounded(2) == 0;
        m_lastZip = QByteArray();
        if (m_zipSeen) {
            writeFile(zipPath(), m_earlier);
            m_lastZip = m_earlier;
        }
        m_set = std::make_unique<TestWindows>(m_inet, QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
        fakes().programFolder.folder = m_folder->path();
        fakes().messageBoxes.whileOpen = [this](const FakeMessageBoxes::Call &call) {
            boxOpen(call);
        };
        connect(m_set->windows.get(), &WindowSet::lastWindowClosed, this, [this] {
            ++m_quits;
            m_sessionOver = true;
        });
        m_sessionOver = false;
        serve(Serve(m_random.bounded(serveKinds)));
        windows().start();
        m_history << QStringLiteral("-- program started%1").arg(m_zipSeen ? " with an earlier update.zip" : "");
    }

    QString zipPath() const { return m_folder->filePath(QStringLiteral("update.zip")); }

    void serve(Serve kind)
    {
        m_serving = kind;
        MiniHttpServer::Response response;
        switch (kind) {
        case Serve::PackageA:
            response = MiniHttpServer::ok(m_packageA);
            break;
        case Serve::PackageB:
            response = MiniHttpServer::ok(m_packageB);
            break;
        case Serve::NotFound:
            response = MiniHttpServer::status(404, "Not Found");
            break;
        case Serve::Truncated:
            // Cut short from package A: if the part received ever replaced update.zip,
            // checkFiles() would find bytes that match no whole package.
            response = MiniHttpServer::truncated(m_packageA, 1000);
            break;
        case Serve::SlowThenGood:
            response = MiniHttpServer::ok(m_packageB);
            response.pieceBytes = 700;
            response.pieceInterval = 3ms;
            break;
        case Serve::Silent:
            response = MiniHttpServer::silent();
            break;
        }
        m_server.setResponse("/update.zip", response);
    }

    std::vector<Candidate> candidates(bool ticksOnly)
    {
        // Builds the list afresh for the present state. The draws below happen whether or not
        // their action is chosen, so adding, removing or reordering one changes what a given seed
        // does.
        std::vector<Candidate> list;
        const auto add = [&list](int weight, const QString &what, std::function<void()> run) {
            list.push_back({weight, what, std::move(run)});
        };
        for (Form *form : windows().forms()) {
            if (!form->exists()) {
                continue;
            }
            const QString window = QString::fromLatin1(form->layout().name);
            QWidget &widget = form->widget();
            for (QTimer *timer : widget.findChildren<QTimer *>()) {
                if (timer->isActive()) {
                    // Time passes: the timer ticks a few times, as it would
                    // between two moves of the user.
                    const int ticks = 1 + m_random.bounded(timer->interval() < 50 ? 25 : 3);
                    // A tick may stop the timer or destroy it with its window, so the guarded
                    // pointer and isActive() are looked at before each tick. bounded() leaves out
                    // its upper end: timers under 50 ms tick 1 to 25 times, others 1 to 3.
                    QPointer<QTimer> ticking(timer);
                    add(30, QStringLiteral("%1 ticks of %2.%3").arg(ticks).arg(window, timer->objectName()),
                        [this, ticking, ticks] {
                            for (int i = 0; i < ticks && ticking && ticking->isActive() && !over(); ++i) {
                                // timeout is a private signal that code outside QTimer cannot
                                // emit, hence the call by name. A direct call returns after the
                                // connected handlers, so check() sees the state each tick left.
                                QMetaObject::invokeMethod(ticking, "timeout", Qt::DirectConnection);
                                check();
                            }
                        });
                }
            }
            // Timers of hidden windows were collected above, since they go on ticking; input needs
            // a shown window and no box in front.
            if (ticksOnly || !form->isShown()) {
                continue;
            }
            QPointer<QWidget> target(&widget);
            QString keys;
            for (QPushButton *button : widget.findChildren<QPushButton *>()) {
                // The letter after the ampersand is the access key: "&Next" gives N. It is
                // collected for disabled and hidden buttons as well, so keys that should do
                // nothing get pressed too.
                const qsizetype amp = button->text().indexOf(u'&');
                if (amp >= 0 && amp + 1 < button->text().size()) {
                    keys += button->text().at(amp + 1).toUpper();
                }
                if (button->isVisible() && button->isEnabled()) {
                    QPointer<QPushButton> pressed(button);
                    add(20, QStringLiteral("click %1.%2").arg(window, button->objectName()), [pressed] {
                        if (pressed) {
                            QTest::mouseClick(pressed, Qt::LeftButton);
                        }
                    });
                }
            }
            if (!keys.isEmpty()) {
                const QChar key = keys.at(m_random.bounded(int(keys.size())));
                add(2, QStringLiteral("Alt+%1 on %2").arg(key, window), [this, target, key] { pressKey(target, key); });
            }
            add(1, QStringLiteral("close box of %1").arg(window), [target] {
                if (target) {
                    target->close();
                }
            });
        }
        if (ticksOnly) {
            return list;
        }
        const auto kind = Serve(m_random.bounded(serveKinds));
        add(4, QStringLiteral("server now sends %1").arg(QLatin1String(serveNames[int(kind)])),
            [this, kind] { serve(kind); });
        // Draws 0 to 7 give a result of 0 with one connection, 8 a result of 0 with none, and 9
        // the result 632, so eight in ten of these changes answer with a connection.
        const int answer = m_random.bounded(10);
        const ConnectionQueryResult result = answer < 8   ? ConnectionQueryResult{0, 1}
                                             : answer < 9 ? ConnectionQueryResult{0, 0}
                                                          : ConnectionQueryResult{632, 0};
        add(2, QStringLiteral("connection query now answers %1, %2").arg(result.result).arg(result.connections),
            [this, result] { fakes().connections.answers = {result}; });
        // Offered in the main loop alone, where no handler is on the stack; inside a transfer the
        // wait would hold up the handler it is nested in.
        if (m_depth == 0 && !m_landing.isEmpty()) {
            add(10, QStringLiteral("wait for the access keys' clicks"), [this] {
                QElapsedTimer waited;
                waited.start();
                // eventFilter() takes buttons out as their clicks land. m_driver keeps sending
                // events, so the wait wakes up and the two second limit is noticed.
                while (!m_landing.isEmpty() && waited.elapsed() < 2000 && !over()) {
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                }
                // A button destroyed before its click landed gets no more events and would
                // otherwise stay in the set.
                m_landing.clear();
            });
        }
        return list;
    }

    // A button's access key starts an animated click that lands a moment later.
    void pressKey(QWidget *window, QChar key)
    {
        if (!window) {
            return;
        }
        ++m_accessKeys;
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, Qt::Key(key.unicode()), Qt::AltModifier);
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            // An animated click holds the button down until it lands, so a button that is down now
            // has a click on its way.
            if (button->isDown()) {
                m_landing.insert(button);
            }
        }
    }

    void act(bool ticksOnly)
    {
        // Tested here as well as in run(), because nested actions can reach the limit before the
        // outer one returns.
        if (over() || m_actions >= m_limit) {
            return;
        }
        std::vector<Candidate> list = candidates(ticksOnly);
        int total = 0;
        for (const Candidate &candidate : list) {
            total += candidate.weight;
        }
        if (total == 0) {
            return;
        }
        // Walks the weights like lengths laid end to end: with weights 30, 20 and 1, a pick of 35
        // passes the first, becomes 5, and falls in the second.
        int pick = m_random.bounded(total);
        const Candidate *chosen = &list.front();
        for (const Candidate &candidate : list) {
            if (pick < candidate.weight) {
                chosen = &candidate;
                break;
            }
            pick -= candidate.weight;
        }
        ++m_actions;
        if (m_depth > 0) {
            ++m_actionsInTransfers;
        }
        const QString what = QStringLiteral("%1%2").arg(QString(m_depth * 2, u' '), chosen->what);
        m_history << QStringLiteral("#%1 %2").arg(m_actions).arg(what);
        if (m_history.size() > 30) {
            m_history.removeFirst();
        }
        const int requestsBefore = m_server.requestCount("/update.zip");
        const Serve serving = m_serving;
        // Raised while the action runs, so actions made by m_driver or boxOpen() from inside it
        // see a depth above zero, which also indents their history lines.
        ++m_depth;
        const auto run = chosen->run;
        run();
        --m_depth;
        m_transferCount += m_server.requestCount("/update.zip") - requestsBefore;
        m_transfers[int(serving)] += m_server.requestCount("/update.zip") - requestsBefore;
        check();
    }

    void boxOpen(const FakeMessageBoxes::Call &call)
    {
        // Called by the fake box while it is open. m_inBox keeps m_driver's timer from adding
        // clicks and keys meanwhile; act(true) offers timer ticks alone.
        ++m_boxes;
        ++m_inBox;
        m_history << QStringLiteral("   box \"%1\"").arg(call.prompt);
        // Timers go on while a real box is open; input does not.
        const int ticks = m_random.bounded(4);
        for (int i = 0; i < ticks; ++i) {
            act(true);
        }
        // In one of four cases the transfer is left to finish behind the question, so the answer
        // arrives when nothing is left to cancel. The five second limit bounds the wait.
        if (call.buttons == BoxButtons::YesNo && !over() && transferRunning() && m_random.bounded(4) == 0) {
            m_history << QStringLiteral("   the transfer ends while the box is open");
            QElapsedTimer waited;
            waited.start();
            while (transferRunning() && waited.elapsed() < 5000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
        const BoxAnswer answer = call.buttons == BoxButtons::YesNo
                                     ? (m_random.bounded(2) ? BoxAnswer::Yes : BoxAnswer::No)
                                     : BoxAnswer::Ok;
        m_history << QStringLiteral("   answered %1")
                         .arg(answer == BoxAnswer::Yes  ? "Yes"
                              : answer == BoxAnswer::No ? "No"
                                                        : "OK");
        fakes().messageBoxes.setNextAnswer(answer);
        --m_inBox;
    }

    // Back in the main loop: what is queued runs, windows closed by their
    // close box are gone.
    void settle()
    {
        QCoreApplication::sendPostedEvents();
        // Deferred deletes are asked for by type, because no event loop is running here to carry
        // them out. Without this, windows already closed would still be counted below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (over()) {
            return;
        }
        bool anyShown = false;
        for (Form *form : windows().forms()) {
            anyShown = anyShown || form->isShown();
        }
        if (!anyShown) {
            fail(QStringLiteral("no window is on the screen, and the process goes on"));
        }
        for (Form *form : windows().forms()) {
            const QString name = QString::fromLatin1(form->layout().name);
            int widgets = 0;
            // Counts hidden widgets too, unlike checkWindows(): with the deletes done, a second
            // instance is a leftover even when it cannot be seen. check() also runs inside
            // handlers, where a closed window may still await its deletion, so this count belongs
            // here.
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                widgets += widget->objectName() == name ? 1 : 0;
            }
            if (widgets != (form->exists() ? 1 : 0)) {
                fail(QStringLiteral("%1 top-level windows named %2 while it %3")
                         .arg(widgets)
                         .arg(name, form->exists() ? "exists" : "is absent"));
            }
        }
    }

    void check()
    {
        if (!m_problem.isEmpty() || m_sessionOver) {
            return;
        }
        FakeMessageBoxes &boxes = fakes().messageBoxes;
        if (!boxes.failures.isEmpty()) {
            return fail(QStringLiteral("error box: %1").arg(boxes.failures.first()));
        }
        if (boxes.mostOpenAtOnce > 1) {
            return fail(QStringLiteral("%1 message boxes open at once").arg(boxes.mostOpenAtOnce));
        }
        if (windows().ended()) {
            const QString installer = QDir::toNativeSeparators(m_folder->filePath(QStringLiteral("Update.exe")));
            // The one accepted end is Finish: exit status 0, and Update.exe from the program
            // folder started once with nothing else. An exit status that was not set compares
            // unequal to 0 as well.
            if (fakes().process.exitStatus != std::optional<int>(0)
                || fakes().programs.started != QStringList{installer}) {
                return fail(QStringLiteral("the process ended without Finish"));
            }
            ++m_finishes;
            m_sessionOver = true;
            m_history << QStringLiteral("-- finished");
            return;
        }
        checkWindows();
        checkBars();
        checkFiles();
    }

    void checkWindows()
    {
        for (Form *form : windows().forms()) {
            const QString name = QString::fromLatin1(form->layout().name);
            int shown = 0;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == name && widget->isVisible()) {
                    ++shown;
                    // Compares addresses, so a leftover widget is caught even when it bears the
                    // right name.
                    if (!form->exists() || widget != &form->widget()) {
                        return fail(QStringLiteral("a window named %1 is on the screen that is not its one instance")
                                        .arg(name));
                    }
                }
            }
            if (shown > 1) {
                return fail(QStringLiteral("%1 is on the screen %2 times").arg(name).arg(shown));
            }
        }
    }

    void checkBars()
    {
        const auto checkBar = [this](Form &form, ProgressBar &bar) {
            if (!form.exists()) {
                return true;
            }
            const float value = bar.Value();
            // Written as a negated range so that NaN, for which both comparisons are false, fails
            // too, before the cast to int is reached. The second part accepts even whole numbers:
            // 36 passes, while 37 gives 2 * 18 = 36 and fails.
            if (!(value >= 0.0f && value <= 100.0f) || value != float(2 * int(value / 2))) {
                fail(QStringLiteral("%1's bar shows %2").arg(QLatin1String(form.layout().name)).arg(double(value)));
                return false;
            }
            return true;
        };
        if (!checkBar(windows().frmUpdate2, windows().frmUpdate2.UpdateStatus)
            || !checkBar(windows().frmUpdate3, windows().frmUpdate3.UpdateStatus)) {
            return;
        }
        FrmUpdate3 &page = windows().frmUpdate3;
        // The four signs of a finished download must agree whenever check() runs, which includes
        // ticks made while a handler is still on the stack.
        if (page.exists() && page.Label3.Caption() == QLatin1String("Download Complete")
            && (page.UpdateStatus.Value() != 100.0f || !page.cmdFin.Enabled() || page.Timer2.Enabled())) {
            fail(QStringLiteral("step 3 says Download Complete but is not in its finished state"));
        }
    }

    void checkFiles()
    {
        const bool exists = QFileInfo::exists(zipPath());
        if (!exists) {
            // Holds during a download as well: the old file has to stay until the new one takes
            // its place.
            if (m_zipSeen) {
                fail(QStringLiteral("update.zip is gone"));
            }
            return;
        }
        QFile file(zipPath());
        if (!file.open(QIODevice::ReadOnly)) {
            // Windows refuses to open a file while another thread moves a
            // new one over it; what is read once the move is done counts.
            if (windows().handlerDepth() > 0) {
                return;
            }
            return fail(QStringLiteral("update.zip cannot be read: %1").arg(file.errorString()));
        }
        const QByteArray zip = file.readAll();
        file.close();
        // Compares whole contents, so a truncated package or a half written file does not pass.
        if (zip != m_packageA && zip != m_packageB && !(zip == m_earlier && m_zipSeen)) {
            return fail(QStringLiteral("update.zip holds %1 bytes that are neither the earlier package nor one the "
                                       "server sent whole")
                            .arg(zip.size()));
        }
        if (zip != m_lastZip) {
            ++m_written;
            m_lastZip = zip;
        }
        m_zipSeen = true;
        // While a download runs its package is written beside update.zip;
        // once no handler runs, nothing may be left of it.
        const QStringList stray = windows().handlerDepth() == 0 ? strayFiles(QDir(m_folder->path())) : QStringList();
        if (!stray.isEmpty()) {
            return fail(QStringLiteral("left in the program folder: %1").arg(stray.join(u' ')));
        }
        FrmUpdate3 &page = windows().frmUpdate3;
        if (page.exists() && page.Label3.Caption() == QLatin1String("Download Complete") && zip != m_packageA
            && zip != m_packageB) {
            fail(QStringLiteral("step 3 says Download Complete but update.zip is not the package it fetched"));
        }
    }

    // Everything a handler can change that the user or the system would notice.
    QString fingerprint()
    {
        // Joined into one string, so that eventFilter() can tell with one comparison whether a
        // click changed something. The counts at the front show requests, boxes and programs
        // started even when the windows look the same afterwards.
        QStringList parts;
        parts << QString::number(m_server.requestCount("/update.zip"))
              << QString::number(fakes().messageBoxes.calls.size()) << QString::number(fakes().programs.started.size());
        for (Form *form : windows().forms()) {
            parts << QStringLiteral("%1 %2").arg(form->exists()).arg(form->isShown());
            if (!form->exists()) {
                continue;
            }
            for (QObject *child : form->widget().findChildren<QObject *>()) {
                if (auto *button = qobject_cast<QPushButton *>(child)) {
                    parts << QStringLiteral("%1 %2").arg(button->isEnabled()).arg(button->isHidden());
                } else if (auto *label = qobject_cast<QLabel *>(child)) {
                    parts << label->text() << QString::number(label->isHidden());
                } else if (auto *timer = qobject_cast<QTimer *>(child)) {
                    parts << QString::number(timer->isActive());
                }
            }
        }
        // -1 lies outside the bar's range of 0 to 100, so an absent window differs from an empty
        // bar.
        parts << QString::number(double(windows().frmUpdate2.exists() ? windows().frmUpdate2.UpdateStatus.Value() : -1))
              << QString::number(
                     double(windows().frmUpdate3.exists() ? windows().frmUpdate3.UpdateStatus.Value() : -1));
        return parts.join(u'|');
    }

    void fail(const QString &what)
    {
        // The first problem is kept, because what follows may be its consequence. Setting
        // m_problem makes over() true and so ends the run.
        if (!m_problem.isEmpty()) {
            return;
        }
        m_problem = QStringLiteral("seed %1 (replay with VANTREL_SEED=%1), action %2: %3\nlast actions:\n%4")
                        .arg(m_seed)
                        .arg(m_actions)
                        .arg(what, m_history.join(u'\n'));
    }

    const quint64 m_seed;
    const int m_limit;
    // The random choices are drawn from here in one sequence, nested actions included, so an
    // action made inside a transfer shifts what the later ones draw.
    QRandomGenerator m_random;
    MiniHttpServer m_server;
    InetSettings m_inet = quickRetries();
    QTimer m_driver;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<TestWindows> m_set;

    // The three packages are told apart by content in checkFiles(), so no two of them may be
    // equal.
    const QByteArray m_earlier = zipPackage(500, 23);
    const QByteArray m_packageA = zipPackage(3000, 21);
    const QByteArray m_packageB = zipPackage(7000, 22);
    Serve m_serving = Serve::PackageA;
    QByteArray m_lastZip;
    bool m_zipSeen = false;
    bool m_sessionOver = false;
    // Number of actions on the stack; 0 means the main loop.
    int m_depth = 0;
    int m_inBox = 0;
    QString m_problem;
    QStringList m_history;
    QSet<QObject *> m_landing; // buttons whose access-key click is still to land

    // Apart from m_actions, which also limits the run and labels problems, these counters serve
    // summary() alone.
    int m_actions = 0;
    int m_actionsInTransfers = 0;
    int m_accessKeys = 0;
    int m_transferCount = 0;
    int m_transfers[serveKinds] = {};
    int m_boxes = 0;
    int m_finishes = 0;
    int m_quits = 0;
    int m_written = 0;
    int m_lateClicks = 0;
};

quint64 seedFromEnvironment()
{
    bool ok = false;
    // An unset or malformed variable leaves ok false, and the clock gives a new seed.
    const quint64 seed = qEnvironmentVariable("VANTREL_SEED").toULongLong(&ok);
    return ok ? seed : quint64(QDateTime::currentMSecsSinceEpoch());
}

} // namespace

class tst_RandomUse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void thousandsOfRandomActionsBreakNothing();
    // What the random user found, as fixed cases.
    void accessKeyClickLandingOnAHiddenButtonRunsNothing();
    void checkDuringAnotherBoxOpensNoSecondBox();
    void accessKeyClickLandingWhileABoxIsOpenRunsNothing();
};

void tst_RandomUse::initTestCase()
{
    clearProxyVariables();
}

void tst_RandomUse::cleanup()
{
    verifyNoWindowLeft();
}

void tst_RandomUse::thousandsOfRandomActionsBreakNothing()
{
    const quint64 seed = seedFromEnvironment();
    bool ok = false;
    // Unset, malformed, zero and negative values of VANTREL_ACTIONS fall back to 5000.
    const int actions = qEnvironmentVariableIntValue("VANTREL_ACTIONS", &ok);
    // Printed before the run, so the seed is known even if the program crashes or hangs.
    qInfo("random use with seed %llu (set VANTREL_SEED to replay)", static_cast<unsigned long long>(seed));
    RandomUser user(seed, ok && actions > 0 ? actions : 5000);
    user.run();
    qInfo("%s", qPrintable(user.summary()));
    if (!user.problem().isEmpty()) {
        qWarning("%s", qPrintable(user.problem()));
    }
    // Carries the first line alone; the warning above has printed the history with it.
    QVERIFY2(user.problem().isEmpty(), qPrintable(user.problem().section(u'\n', 0, 0)));
}

void tst_RandomUse::accessKeyClickLandingOnAHiddenButtonRunsNothing()
{
    TestWindows set;
    set->start();
    click(set->frmMenu.Command1);
    QWidget &step1 = set->frmUpdate.widget();
    auto *next = qobject_cast<QPushButton *>(&set->frmUpdate.Next.object());
    QSignalSpy landed(next, &QAbstractButton::clicked);
    QApplication::setActiveWindow(&step1);
    QTest::keyClick(&step1, Qt::Key_N, Qt::AltModifier);
    // Down means that the animated click has begun but not landed; without this the case would
    // prove nothing.
    QVERIFY(next->isDown());
    // Cancel comes before the key's click has landed.
    click(set->frmUpdate.Cancel);
    // The hidden button still emits clicked, which shows that the click landed; the handler behind
    // it must then have opened no step 2 and left the menu up.
    QTRY_COMPARE(landed.count(), 1);
    QVERIFY(!set->frmUpdate2.exists());
    QVERIFY(set->frmMenu.isShown());
}

void tst_RandomUse::checkDuringAnotherBoxOpensNoSecondBox()
{
    MiniHttpServer server;
    auto slow = MiniHttpServer::ok(zipPackage(20'000));
    slow.pieceBytes = 500;
    server.setResponse("/update.zip", slow);
    TestWindows set(quickRetries(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    QTemporaryDir folder;
    set.fakes.programFolder.folder = folder.path();
    // The query keeps failing, so the check stays on all the way to step 3.
    set.fakes.connections.answers = {{632, 0}};
    set->start();
    click(set->frmMenu.Command1);
    click(set->frmUpdate.Next);
    tick(set->frmUpdate2.CheckConnect);
    tickWhileEnabled(set->frmUpdate2.UpdateTimer, 60);
    click(set->frmUpdate2.NextButton);
    QVERIFY(set->frmUpdate2.CheckConnect.Enabled());

    // One tick of the check, with a query that reports no connection, falls inside the open box.
    // Were it to open a box of its own, mostOpenAtOnce would be 2.
    set.fakes.messageBoxes.whileOpen = [&](const FakeMessageBoxes::Call &) {
        set.fakes.connections.answers = {{0, 0}};
        tickWhileEnabled(set->frmUpdate2.CheckConnect, 1);
        // Ticks of the real timer after the box keep failing until the test asks.
        set.fakes.connections.answers = {{632, 0}};
    };
    set.fakes.messageBoxes.setNextAnswer(BoxAnswer::No);
    bool asked = false;
    auto *poll = new QTimer(&server);
    connect(poll, &QTimer::timeout, poll, [&] {
        if (!asked && set->frmUpdate3.Inet1.StillExecuting()) {
            asked = true;
            click(set->frmUpdate3.Cancel);
        }
    });
    poll->start(1);
    // Returns after the download is over; the poll timer works from the event loop that runs
    // inside this click.
    click(set->frmUpdate3.cmdupdate);

    QVERIFY(asked);
    QCOMPARE(set.fakes.messageBoxes.mostOpenAtOnce, 1);
    QCOMPARE(set.fakes.messageBoxes.calls.size(), 1);
    QCOMPARE(set->frmUpdate3.Label3.Caption(), QStringLiteral("Download Complete"));
    // The check waited: its next tick, with no box open, reports the lost connection.
    QVERIFY(set->frmUpdate2.CheckConnect.Enabled());
    // Without this the callback would run again in the box expected next and set the query back to
    // failing.
    set.fakes.messageBoxes.whileOpen = {};
    set.fakes.connections.answers = {{0, 0}};
    tick(set->frmUpdate2.CheckConnect);
    QCOMPARE(set.fakes.messageBoxes.calls.size(), 2);
    QCOMPARE(set.fakes.messageBoxes.calls.last().prompt, QStringLiteral("You are Not connected To the net."));
}

// Alt+C, then a click on Cancel before the key's click lands: the box of the
// first click takes the input, and the landing click opens no second box.
void tst_RandomUse::accessKeyClickLandingWhileABoxIsOpenRunsNothing()
{
    StepThree test;
    auto slow = MiniHttpServer::ok(zipPackage(20'000));
    slow.pieceBytes = 500;
    slow.pieceInterval = 5ms;
    test.server.setResponse("/update.zip", slow);
    QWidget &step3 = test.page().widget();
    auto *cancel = qobject_cast<QPushButton *>(&test.page().Cancel.object());
    QSignalSpy landed(cancel, &QAbstractButton::clicked);
    test.set.fakes.messageBoxes.whileOpen = [&](const FakeMessageBoxes::Call &) {
        // The key's click lands while the box is open; the spy sees the
        // mouse click that opened the box only once its handler has returned.
        QTRY_COMPARE(landed.count(), 1);
    };
    test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::No);
    bool asked = false;
    once(
        &test.server, [&] { return test.page().Inet1.StillExecuting(); },
        [&] {
            asked = true;
            QApplication::setActiveWindow(&step3);
            QTest::keyClick(&step3, Qt::Key_C, Qt::AltModifier);
            QVERIFY(cancel->isDown());
            // The order makes the case: the key press starts its animation, then the mouse click
            // opens the box at once, so the key's click is still on its way when the box appears.
            click(test.page().Cancel);
        });
    test.update();

    QVERIFY(asked);
    // One from the key, landing while the box was open, and one from the mouse, seen after its
    // handler returned. A single box in the calls shows that the key's click opened none.
    QCOMPARE(landed.count(), 2);
    QCOMPARE(test.set.fakes.messageBoxes.mostOpenAtOnce, 1);
    QCOMPARE(test.set.fakes.messageBoxes.calls.size(), 1);
    QCOMPARE(test.page().Label3.Caption(), QStringLiteral("Download Complete"));
}

QTEST_MAIN(tst_RandomUse)
#include "tst_random_use.moc"
